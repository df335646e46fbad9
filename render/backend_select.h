// Choice of the active renderer backend: the software instance (the start value), the OpenGL
// instance in its direct or threaded form, or the Vulkan type, which has no instance here.
#pragma once
#include <cstdint>

#include "runtime/gpu/backend.h"

// 1 OpenGL, 2 Vulkan, anything else software. A backend without an instance says so on
// stdout and leaves software active with type 0; the active type is never 2 afterwards.
void renderer_select(int type);

// While OpenGL is active, points g_render_ops at the instance the render thread's state calls
// for (after the thread starts or stops); otherwise changes nothing.
void renderer_refresh_gl_ops();

// The textured draw path's sample-mode word: 0xFFFFFFFF for kind < 0; else the low 32 bits are
// kind (with check-mask set or kind 2) or 4, and bit 32 is set when the override does not apply.
uint64_t gl_sample_mode_pack(int kind, int check_mask, int override_applies);

const char* gl_textured_batching_name();   // "LLE"

const RenderBackendOps* vk_backend_ops();  // no Vulkan backend exists: null
