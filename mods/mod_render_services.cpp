/*
 * Holds the renderer callbacks the mod runtime calls, with a harmless fallback for each. The table
 * starts as the fallbacks, and both the setter and the reset leave no entry null, so callers can
 * call through mod_render without a check.
 */
#include "mods/mod_render_services.h"

#include <cstdio>

namespace {

constexpr const char kNoRenderer[] = "no renderer is attached";

bool no_pass() { return false; }
int no_session(const char*, int, int, char* err, size_t err_len) {
    // Written only when there is room for at least the terminator; snprintf cuts a longer message
    // to fit.
    if (err && err_len) std::snprintf(err, err_len, "%s", kNoRenderer);
    return 0;
}
void nothing() {}
int no_reload(char* err, size_t err_len) {
    if (err && err_len) std::snprintf(err, err_len, "%s", kNoRenderer);
    return 0;
}
bool no_root() { return false; }
void no_dump(int) {}
void no_aspect(int, int) {}
void no_blend(int) {}

// Positional, so the order must follow the struct: no_pass and no_root share a signature, and
// swapping such entries would still compile.
constexpr ModRenderServices kDefaults{no_pass, no_session, nothing, no_reload, no_root,
                                      no_dump, nothing,    no_aspect, no_blend};

template <typename F>
void take(F& into, F from, F fallback) {
    // A null entry puts the fallback back, even over a callback that an earlier call installed.
    into = from ? from : fallback;
}

}  // namespace

ModRenderServices mod_render = kDefaults;

void mod_render_services_set(const ModRenderServices& s) {
    ModRenderServices& r = mod_render;
    take(r.render_pass_active, s.render_pass_active, kDefaults.render_pass_active);
    take(r.texpack_open_session, s.texpack_open_session, kDefaults.texpack_open_session);
    take(r.texpack_close_session, s.texpack_close_session, kDefaults.texpack_close_session);
    take(r.texpack_reload, s.texpack_reload, kDefaults.texpack_reload);
    take(r.texpack_has_root, s.texpack_has_root, kDefaults.texpack_has_root);
    take(r.texpack_set_dump, s.texpack_set_dump, kDefaults.texpack_set_dump);
    take(r.gte_capture_reset, s.gte_capture_reset, kDefaults.gte_capture_reset);
    take(r.set_display_aspect, s.set_display_aspect, kDefaults.set_display_aspect);
    take(r.set_interpolation_blend, s.set_interpolation_blend, kDefaults.set_interpolation_blend);
}

void mod_render_services_reset() { mod_render = kDefaults; }
