/*
 * Collects the renderer's functions in a local table, installs it with a single call and then lets
 * texture replacement attach its own hooks; a new hook has to be assigned before
 * gpu_renderer_hooks_set to be handed over.
 */
#include "render/runtime_hooks.h"

#include "render/framegen/framegen_settings.h"
#include "render/gl/gl_ready.h"
#include "render/gl/gl_textured.h"
#include "render/gl/renderer_options.h"
#include "render/textures/texpack_session.h"
#include "runtime/gpu/renderer_hooks.h"

void render_attach_runtime_hooks() {
    GpuRendererHooks hooks{};
    hooks.gl_backend_ready = gl_backend_ready;
    hooks.gl_native_wide_active = gl_native_wide_active;
    hooks.gl_wants_precise_depth = gl_wants_precise_depth;
    hooks.select_texture_bank = select_texture_bank;
    hooks.projected_oversize = projected_oversize;
    hooks.framegen_is_enabled = framegen_is_enabled;
    hooks.framegen_note_huge_triangle = framegen_note_huge_triangle;
    hooks.framegen_capture_view = framegen_capture_view;
    gpu_renderer_hooks_set(hooks);
    texpack_attach_runtime_hooks();
}
