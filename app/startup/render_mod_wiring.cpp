/*
 * Fills two local tables with function pointers and hands each to its setter: r carries what the
 * renderer asks of the mod runtime, m the opposite direction. Most entries are the real function
 * itself; the small adapters before the installer convert a struct, join two conditions or test a
 * pointer.
 */
#include "app/startup/render_mod_wiring.h"

#include "mods/mod_gpu_hooks.h"
#include "mods/mod_guard.h"
#include "mods/mod_hook_context.h"
#include "mods/mod_plugins.h"
#include "mods/mod_policy.h"
#include "mods/mod_render_services.h"
#include "mods/title_profile.h"
#include "render/framegen/gte_capture.h"
#include "render/gl/gl_backend.h"
#include "render/mod_services.h"
#include "render/passes/render_pass_state.h"
#include "render/present/present_interp.h"
#include "render/textures/texpack_session.h"

namespace {

bool title_session_flags_textures() { return title_session_active() && title_profile_flag_textures(); }

void hook_context_save(RenderModHookState* out) {
    ModHookState s{};
    mod_hook_context_save(&s);
    // The braces fill by position, so this order must follow the field order of
    // RenderModHookState.
    if (out) *out = RenderModHookState{s.hook_depth, s.current_plugin, s.hook_cpu, s.hook_replace};
}

// Null is passed on as null, not dereferenced.
void hook_context_restore(const RenderModHookState* in) {
    if (!in) {
        mod_hook_context_restore(nullptr);
        return;
    }
    // The cast is unchecked: current_plugin must be the pointer hook_context_save stored there.
    const ModHookState s{in->hook_depth, static_cast<const TanveliskV4::ModPlanPlugin*>(in->current_plugin),
                         in->hook_cpu, in->hook_replace};
    mod_hook_context_restore(&s);
}

// A null root and an empty one both count as no root; info starts zeroed, so a root that hd_diag
// leaves alone reads as null.
bool texpack_has_root() {
    HdDiagInfo info{};
    hd_diag(&info);
    return info.root && info.root[0];
}

void display_aspect(int w, int h) { set_display_aspect(w, h); }
void interpolation_blend(int mode) { set_interpolation_blend(mode); }

}  // namespace

void render_mod_wiring_install() {
    RenderModServices r{};
    r.texture_bank_lookup = texture_bank_lookup;
    r.texture_override_applies = mod_texture_override_applies;
    r.title_session_flags_textures = title_session_flags_textures;
    r.guest_read16 = mod_guest_read16;
    r.guest_read32 = mod_guest_read32;
    r.guest_write16 = mod_guest_write16;
    r.guest_write32 = mod_guest_write32;
    r.hook_context_save = hook_context_save;
    r.hook_context_restore = hook_context_restore;
    r.option_get = mod_option_get;
    r.set_interpolation_rate = mod_set_interpolation_rate;
    // Both tables have an entry of this name: this one leads into the mod runtime, the one in m to
    // the renderer's own setter.
    r.set_interpolation_blend = mod_set_interpolation_blend;
    r.set_interpolation_source = mod_set_interpolation_source;
    render_mod_services_set(r);

    ModRenderServices m{};
    m.render_pass_active = render_pass_active;
    m.texpack_open_session = texpack_open_session;
    m.texpack_close_session = texpack_close_session;
    m.texpack_reload = texpack_reload;
    m.texpack_has_root = texpack_has_root;
    m.texpack_set_dump = hd_set_dump;
    m.gte_capture_reset = gte_capture_reset;
    m.set_display_aspect = display_aspect;
    m.set_interpolation_blend = interpolation_blend;
    mod_render_services_set(m);
}

void render_mod_wiring_remove() {
    render_mod_services_reset();
    mod_render_services_reset();
}
