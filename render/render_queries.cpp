/*
 * Gathers the renderer's functions in a table that starts value-initialised and hands it over in
 * one call, then passes the texture-tracking pair to the save states separately.
 */
#include "render/render_queries.h"

#include "render/framegen/framegen_settings.h"
#include "render/textures/texpack_session.h"
#include "runtime/savestate/hd_residency.h"

void render_queries_install() {
    RenderQueries q{};
    q.gl_backend_ready = gl_backend_ready;
    q.gl_wants_precise_depth = gl_wants_precise_depth;
    q.gl_native_wide_active = gl_native_wide_active;
    q.projected_oversize = projected_oversize;
    q.framegen_is_enabled = framegen_is_enabled;
    q.framegen_note_huge_triangle = framegen_note_huge_triangle;
    q.framegen_capture_view = framegen_capture_view;
    q.select_texture_bank = select_texture_bank;
    q.texpack_bind_vram = texpack_bind_vram;
    render_queries_set(q);
    // Filled by position: the saving function comes first, the loading one second.
    hd_residency_set(HdResidencyHooks{texpack_save_tracking, texpack_load_tracking});
}
