// The OpenGL backend: its two instances of the backend table and what the host frame asks of
// its context and render thread.
#pragma once
#include <cstdint>

#include "runtime/gpu/backend.h"

// The threaded instance while the render thread runs, the direct one otherwise.
const RenderBackendOps* gl_backend_ops();

bool gl_context_exists();
bool gl_render_thread_on();
bool gl_start_render_thread(int frames_in_flight);   // true when it started
void gl_end_frame();                                  // closes the OpenGL frame
void gl_set_swap_interval(int interval);
int set_display_aspect(int w, int h);               // both > 0 stored, else 4:3; the stored w
int gl_clamp_aspect_to_gpu_limit(int base_width, int* w, int* h);   // 1 when it narrowed them
