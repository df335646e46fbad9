// Deciding and applying the precision options at start-up.
#include "runtime/gte/geometry_settings.h"

#include <string>

#include "platform/env.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

// -1 unset, 1 when the first character is present and not '0', else 0.
int32_t tri_state(const char* name) {
    // The DEL default marks an unset variable and keeps it apart from an empty string, which
    // yields 0 below.
    const std::string v = env_string(name, "\x7f");
    if (v == "\x7f") return -1;
    return !v.empty() && v[0] != '0' ? 1 : 0;
}

}  // namespace

// Settles each option by the first source that speaks: the environment, then a mod's request, then
// the title's settings unless game_requests_off is set. The setters run only after all four
// decisions are made. Both out and diag may be null.
void geometry_settings_apply(PrecisionDecision* out, const PrecisionRequest& q, PrecisionDiagnostics* diag) {
    const int32_t env_geometry = tri_state("PSX_GEOMETRY_CORRECTION");
    const int32_t env_perspective = tri_state("PSX_PERSPECTIVE_TEXTURING");
    const int32_t env_cpu = tri_state("PSX_PGXP_CPU_MODE");
    const int32_t env_culling = tri_state("PSX_PGXP_CULLING");
    int32_t mod_cpu = 0, mod_culling = 0;
    const int32_t mod_pending = pgxp_take_mod_options(&mod_cpu, &mod_culling);
    const bool game = q.game_requests_off == 0;

    PrecisionDecision d{};
    // With PSX_GEOMETRY_CORRECTION=0 the result is 0 even if a mod asks for it; with the variable
    // unset, a pending mod request alone gives 1.
    d.geometry_correction = env_geometry >= 0 ? env_geometry : (mod_pending || (game && q.geometry_correction != 0));
    d.perspective_texturing =
        env_perspective >= 0 ? env_perspective : (mod_pending || (game && q.perspective_texturing != 0));
    // Unlike the two options above, a pending mod request is not enough here: the mod must have
    // set its CPU flag as well.
    d.cpu_mode = env_cpu >= 0 ? env_cpu : ((mod_pending && mod_cpu) || (game && q.cpu_mode != 0));
    // culling_off beats even the environment, and culling is never on without geometry correction.
    // The title's settings have no say in it.
    if (q.culling_off != 0 || !d.geometry_correction) d.culling = 0;
    else d.culling = env_culling >= 0 ? env_culling : (mod_pending && mod_culling);

    pgxp_set_tolerance(q.has_tolerance ? q.tolerance : -1.0f);
    pgxp_set_position_fallback(q.has_position_fallback ? q.position_fallback : 0);
    pgxp_set_preserve_projection(q.preserve_projection);
    pgxp_set_culling(d.culling);
    geometry_correction_enable(d.geometry_correction != 0);
    gpu_set_texture_correction(d.perspective_texturing);
    pgxp_set_cpu_mode(d.cpu_mode);

    if (out) *out = d;
    if (diag)
        *diag = PrecisionDiagnostics{q.geometry_correction != 0, q.perspective_texturing != 0, q.cpu_mode != 0,
                                     env_geometry, env_perspective, env_cpu, env_culling, mod_pending, mod_cpu,
                                     mod_culling};
}

// Start-up's form: the title's and player's settings, culling kept off in netplay (both sides of
// a session must cull alike). A mod's request already counts in the decision; it is reported as
// the override when it was what decided.
GeometryApplied geometry_settings_apply(const GeometrySettings& s, bool netplay) {
    int32_t mod_cpu = 0, mod_culling = 0;
    const bool mod = pgxp_peek_mod_options(&mod_cpu, &mod_culling) != 0;
    // Initialised by position, so the values must follow the declared field order. The last two
    // carry pgxp_mod_only, which silences the title's requests, and netplay, which forces culling
    // off.
    const PrecisionRequest q{s.geometry_correction,        s.perspective_texturing,
                             s.pgxp_cpu_mode,              float(s.pgxp_tolerance),
                             s.pgxp_position_fallback,     s.has_pgxp_tolerance,
                             s.has_pgxp_position_fallback, s.pgxp_preserve_projection,
                             s.pgxp_mod_only,              netplay};
    PrecisionDecision d{};
    PrecisionDiagnostics diag{};
    geometry_settings_apply(&d, q, &diag);
    // The three trailing -1 values mean that no mod decided the option.
    GeometryApplied a{d.geometry_correction, d.perspective_texturing, d.cpu_mode, d.culling, -1, -1, -1};
    if (mod) {
        // An environment value outranks the mod, so the override is reported only when the
        // variable was unset. With PSX_PGXP_CPU_MODE=1, mod_cpu_tracking stays -1 although a mod
        // is pending.
        if (diag.env_geometry < 0) a.mod_geometry = d.geometry_correction;
        if (diag.env_perspective < 0) a.mod_perspective = d.perspective_texturing;
        if (diag.env_cpu_mode < 0) a.mod_cpu_tracking = d.cpu_mode;
    }
    return a;
}
