/*
 * Chooses the renderer and then settles the picture: scale, texture filter, geometry precision,
 * renderer options and the lines that report them. runtime_settings is the shared state; an
 * environment variable overwrites a field there first, and the result then goes to the renderer.
 * renderer_choice must run before video_options_apply, because the scale limit depends on the
 * active renderer and the netplay flags. Both expect the title configuration to be applied
 * already, since they read and change title_state. Values that are not understood are reported or
 * ignored, and the step itself returns true in every case.
 */
#include "app/startup/video_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frontend/host_frame.h"
#include "app/frontend/host_menus.h"
#include "app/startup/port_ini.h"
#include "app/frontend/resolution.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/startup.h"
#include "app/startup/title_config.h"
#include "mods/mod_launch.h"
#include "mods/mod_policy.h"
#include "platform/env.h"
#include "render/backend_select.h"
#include "render/gl/gl_backend.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/color_profile.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gte/widescreen_setup.h"

// True only while netplay runs with the OpenGL renderer, where a software raster at 1x stays
// authoritative and OpenGL draws what the player sees.
bool netplay_dual_raster = false;
bool netplay_simulation = false;

namespace {

// The return value says whether the variable is set, not whether it is on. Unset leaves *out
// alone, so the stored setting survives.
bool env_on(const char* name, bool* out) {
    const char* v = std::getenv(name);
    if (!v) return false;
    *out = env_truth(v, EnvRule::NonZero);
    return true;
}

// Text that is not a number reads as 0.0 and still counts as set, so callers that care must check
// the range.
bool env_double(const char* name, double* out) {
    const char* v = std::getenv(name);
    if (!v) return false;
    *out = std::atof(v);
    return true;
}

void resolution_env(const char* name, int32_t* target) {
    const char* v = std::getenv(name);
    if (!v) return;
    if (!parse_resolution_name(v, target))
        std::printf("tanvelisk: %s=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n",
                    name, v);
}

// Supersample, antialiasing mode, internal scale, dynamic resolution and the renderer scale.
void apply_scale(StartupContext& ctx) {
    // Works in a fixed order: overrides, computed scale, renderer limit, netplay rule, and finally
    // the scale the renderer really took.
    RuntimeSettings& s = runtime_settings;
    resolution_env("PSX_INTERNAL_RESOLUTION", &s.env_internal_resolution);
    if (const char* v = std::getenv("PSX_SUPERSAMPLE")) {
        // The factor is held in thousandths, so 1.5 is 1500 and 1000 means none; 0 is the parser's
        // answer for text it does not accept.
        const int32_t t = parse_supersample(v);
        if (t != 0) s.supersample = t;
        else std::printf("tanvelisk: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    if (const char* v = std::getenv("PSX_AA_MODE")) {
        if (std::strcmp(v, "off") == 0) s.antialiasing_mode = 0;
        else if (std::strcmp(v, "fxaa") == 0) s.antialiasing_mode = 1;
        else if (std::strcmp(v, "fxaa_hq") == 0) s.antialiasing_mode = 2;
        else std::printf("tanvelisk: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }
    if (s.supersample != 1000)
        std::printf("tanvelisk: supersample %.3gx on the internal-resolution target\n", s.supersample / 1000.0);
    // Runs after the resolution and supersample overrides, because the scale is worked out from
    // them; a result below 1 is then raised to 1.
    compute_internal_scale(display_height_pixels(nullptr));
    if (s.supersampling < 1) s.supersampling = 1;
    if (const char* v = std::getenv("PSX_DYNRES")) s.dynres_request = env_truth(v, EnvRule::NonZero) ? 1 : 0;
    resolution_env("PSX_DYNRES_MIN", &s.env_dynres_min);

    const bool opengl = renderer_active_type() == 1;
    const int32_t cap = opengl ? 32 : 4;
    // OpenGL goes up to 32x and software up to 4x, so a request of 6 stays 6 on OpenGL and becomes
    // 4 on software.
    if (s.supersampling > cap) {
        std::printf("tanvelisk: supersampling %dx clamped to %dx (%s maximum)\n", s.supersampling, cap,
                    opengl ? "opengl" : "software");
        s.supersampling = cap;
    }
    const bool netplay = ctx.netplay.enabled;
    // Both are needed: the choice made earlier and the renderer's own confirmation. Netplay
    // without the second falls to the 1x branch below.
    const bool dual_ok = netplay_dual_raster && gl_cpu_auth_dual();
    if (netplay && dual_ok) {
        renderer_set_scale(s.supersampling);
        if (s.supersampling > 1)
            std::printf("tanvelisk: netplay GL present supersampling %dx (SW authority stays 1x)\n", s.supersampling);
    } else if (netplay || netplay_simulation) {
        renderer_set_scale(1);
        if (s.supersampling > 1)
            std::printf("tanvelisk: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        s.supersampling);
    } else {
        renderer_set_scale(s.supersampling);
    }
    // Taken before the line that reads the scale back, so the wish survives when netplay forces
    // 1x: with 4 requested, requested_scale is 4 and supersampling becomes 1.
    s.requested_scale = s.supersampling;
    // Dynamic resolution is barred from netplay unless the dual raster keeps the authoritative
    // picture apart from the shown one.
    s.dynres_allowed = !(netplay || netplay_simulation) || dual_ok;
    s.supersampling = renderer_get_scale();
}

// Answers whether precise culling is on.
bool apply_precision(StartupContext& ctx) {
    RuntimeSettings& s = runtime_settings;
    // The values are given by position, so their order must follow the members of
    // GeometrySettings.
    GeometrySettings g{s.geometry_correction,     s.perspective_texturing,      s.pgxp_cpu_mode,
                       s.pgxp_tolerance,          s.has_pgxp_tolerance,         s.pgxp_position_fallback,
                       s.has_pgxp_position_fallback, s.pgxp_preserve_projection, s.pgxp_mod_only};
    const GeometryApplied a = geometry_settings_apply(g, ctx.netplay.enabled);
    // A negative mod value means that no mod has chosen. With geometry 0 and mod_geometry 1 the
    // setting ends as on; with mod_geometry -1 it follows geometry.
    s.geometry_correction = a.mod_geometry >= 0 ? a.mod_geometry != 0 : a.geometry != 0;
    s.perspective_texturing = a.mod_perspective >= 0 ? a.mod_perspective != 0 : a.perspective != 0;
    s.pgxp_cpu_mode = a.mod_cpu_tracking >= 0 ? a.mod_cpu_tracking != 0 : a.cpu_tracking != 0;
    s.precision_from_mod = a.mod_geometry >= 0 || a.mod_perspective >= 0 || a.mod_cpu_tracking >= 0;
    // These are the values before a mod's choice is laid over them, so they can differ from the
    // settings stored above.
    std::printf("VELMORA_PRECISION geometry=%d perspective=%d cpu_tracking=%d culling=%d\n", a.geometry, a.perspective,
                a.cpu_tracking, a.culling);
    std::fflush(stdout);
    return a.culling != 0;
}

// The renderer quality options, the threads and scanlines.
void apply_renderer_options() {
    // The pattern repeats: an override goes into the settings field, then the field goes to the
    // setter. The override has to come first, or the renderer would get the old value.
    RuntimeSettings& s = runtime_settings;
    env_on("PSX_PGXP_DEPTH", &s.pgxp_depth_buffer);
    env_on("PSX_PGXP_COLOR", &s.pgxp_color_correction);
    env_int_override("PSX_PGXP_SEAM", &s.pgxp_seam);
    set_pgxp_depth(s.pgxp_depth_buffer);
    env_on("PSX_FMV_CHROMA", &s.fmv_chroma_smoothing);
    fmv_chroma(s.fmv_chroma_smoothing);
    env_int_override("PSX_TEXTURE_LOD", &s.texture_lod);
    env_int_override("PSX_ANISO", &s.anisotropic_filtering);
    texture_lod(s.texture_lod, s.anisotropic_filtering);
    env_on("PSX_ACCURATE_BLENDING", &s.accurate_blending);
    accurate_blending(s.accurate_blending);
    env_int_override("PSX_DITHERING", &s.dithering);
    dithering(s.dithering);
    set_pgxp_color_perspective(s.pgxp_color_correction);
    set_pgxp_seam(s.pgxp_seam);
    env_double("PSX_PGXP_DEPTH_THRESHOLD", &s.pgxp_depth_threshold);
    set_pgxp_depth_threshold(static_cast<float>(s.pgxp_depth_threshold));
    // Batching was already set from game.toml, so it is set again only when the variable exists;
    // calling the setter regardless would switch the title's choice off.
    bool batching = false;
    if (env_on("PSX_GL_TEXWIN_BATCH", &batching)) set_texture_window_batching(batching);

    env_on("PSX_RENDER_THREAD", &s.render_thread);
    env_on("PSX_PRESENT_THREAD", &s.present_thread);
    // Corrects only a count that came from the variable: 0 or -1 becomes 3, while a value from the
    // settings passes as it is.
    if (env_int_override("PSX_PRESENT_THREAD_SLOTS", &s.present_slots) && s.present_slots < 1)
        s.present_slots = 3;
    env_on("PSX_FRAME_GEN", &s.frame_generation);
    // An empty variable is skipped without a message; other unknown text is reported and the
    // method stays.
    if (const char* m = std::getenv("PSX_FRAME_GEN_METHOD")) {
        if (std::strcmp(m, "reprojection") == 0) s.frame_generation_method = 1;
        else if (std::strcmp(m, "redraw") == 0) s.frame_generation_method = 0;
        else if (*m) std::fprintf(stderr, "tanvelisk: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", m);
    }
    if (env_int_override("PSX_RENDER_THREAD_FRAMES", &s.frames_in_flight) && s.frames_in_flight < 1)
        s.frames_in_flight = 2;
    // The host frame gets its copy here, so it must follow the overrides above.
    host_frame_requests.render_thread = s.render_thread;
    host_frame_requests.present_thread = s.present_thread;
    host_frame_requests.present_slots = s.present_slots;
    host_frame_requests.frames_in_flight = s.frames_in_flight;
    host_frame_requests.frame_generation = s.frame_generation;
    host_frame_requests.frame_generation_method = s.frame_generation_method;

    env_on("PSX_SCANLINES", &s.scanlines);
    double strength = 0.0;
    // Strengths outside 0 to 1 are dropped without a message and the stored one stays.
    if (env_double("PSX_SCANLINE_STRENGTH", &strength) && strength >= 0.0 && strength <= 1.0)
        s.scanline_strength = strength;
    // Through the frontend, so that F6 flips the state the settings chose.
    frontend_set_scanlines(s.scanlines, static_cast<float>(s.scanline_strength));
}

// The texture filter as the report names it: 0 nearest, 3 xbr, any other bilinear.
const char* texture_filter_name(int32_t filter) {
    return filter == 0 ? "nearest" : filter == 3 ? "xbr" : "bilinear";
}

// The lines that say what the picture will be.
void report_video(bool culling) {
    // Besides printing, it sets the display aspect, the widescreen flag and the colour profile, so
    // it cannot be left out as mere logging.
    RuntimeSettings& s = runtime_settings;
    if (s.geometry_correction || s.perspective_texturing)
        std::printf("tanvelisk: geometry correction %s, perspective texturing %s%s%s%s\n",
                    s.geometry_correction ? "on" : "off", s.perspective_texturing ? "on" : "off",
                    culling ? ", precise culling" : "", s.precision_from_mod ? " (PGXP mod)" : "",
                    s.supersampling < 2 && s.geometry_correction ? " (needs [video] supersampling >= 2 to be visible)"
                                                                 : "");
    set_display_aspect(s.aspect_num, s.aspect_den);
    // Compares the ratio with 4:3 by cross-multiplying, which avoids fractions: 4:3 gives 12 and
    // 12, 16:9 gives 48 and 36. Unreduced ratios such as 8:6 also count as 4:3.
    if (s.aspect_num * 3 != s.aspect_den * 4) {
        s.widescreen_active = true;
        // Native wide as the display policy will use it: the title's flag unless a mod chose.
        std::printf("tanvelisk: widescreen %d:%d (%s%s%s; engages at game entry)\n", s.aspect_num, s.aspect_den,
                    mod_native_wide_get() ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    title_state.sprite_tags ? " + sprite tags" : "", title_state.hud_squash ? " + HUD squash" : "");
    }
    gpu_set_color_profile(s.crt_filter);
    // A target of 0 means no internal resolution was asked for, and nothing is printed.
    const int32_t target = internal_resolution_target();
    if (target != 0) {
        char lines[32];
        // Resolutions without a name are shown by their line count, so a target of 900 reads "900
        // lines".
        const char* name = resolution_display_name(target);
        if (!name) {
            std::snprintf(lines, sizeof lines, "%d lines", target);
            name = lines;
        }
        // -1 follows the display, whose height may not be known yet; while the scale is still
        // below 2, the line says so instead of naming a factor.
        if (s.supersampling < 2 && target == -1)
            std::printf("tanvelisk: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        name, s.resolution_reference_lines);
        else
            std::printf("tanvelisk: internal resolution %s (reference %d lines): %dx requested\n", name,
                        s.resolution_reference_lines, s.supersampling);
    }
    if (s.supersampling > 1 || s.texture_filtering != 0)
        std::printf("tanvelisk: supersampling %dx (antialiasing %s, texture filter %s)\n", s.supersampling,
                    s.antialiasing ? "on" : "off", texture_filter_name(s.texture_filtering));
    // The last name also covers 0, but the lines that use it are printed only for a filter other
    // than 0.
    const char* const colour_model = s.crt_filter == 1 ? "crt" : s.crt_filter == 2 ? "composite" : "trinitron";
    if (s.crt_filter != 0) std::printf("tanvelisk: screen-colour model %s\n", colour_model);
    // Effects one renderer does not draw: said once here, so that a player who set them knows.
    const bool opengl = renderer_active_type() == 1;
    if (s.crt_filter != 0 && opengl)
        std::printf("tanvelisk: screen-colour model %s applies to the software renderer only; the OpenGL picture "
                    "is shown without it\n",
                    colour_model);
    if (s.scanlines && !opengl) scanlines_renderer_notice();
}

}  // namespace

// Settles which renderer runs and records it in the netplay flags that apply_scale reads later.
void renderer_choice(StartupContext& ctx) {
    RuntimeSettings& s = runtime_settings;
    // A hidden OpenGL context overrides the configured renderer, and this comes first so that the
    // checks below see the final value.
    if (headless_opengl) s.renderer = 1;
    if (s.renderer == 2) {
        std::printf("tanvelisk: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
                    "instead.\n");
        s.renderer = 1;
    }
    // Cleared first, so a second call without netplay does not inherit the dual-raster state.
    netplay_dual_raster = false;
    netplay_simulation = false;
    set_cpu_auth_dual(false);
    if (ctx.netplay.enabled) {
        netplay_simulation = true;
        if (s.renderer == 1) {
            netplay_dual_raster = true;
            // Undoes what title_config_apply took from the environment: in the dual raster OpenGL
            // has to present the picture itself.
            title_state.force_cpu_present = false;
            set_cpu_auth_dual(true);
            renderer_select(1);
            std::printf("tanvelisk: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                        "readback)\n");
            std::printf("tanvelisk: renderer backend requested: opengl (netplay dual-raster)\n");
        } else {
            renderer_select(0);
            std::printf("tanvelisk: renderer backend requested: software (netplay sim)\n");
        }
    } else {
        // Headless runs use software unless a hidden OpenGL context was asked for. The setting
        // itself is not changed, which lets the message below add "(headless)" when another
        // renderer had been chosen.
        const int t = (headless && !headless_opengl) ? 0 : s.renderer;
        renderer_select(t == 1 ? 1 : 0);
        std::printf("tanvelisk: renderer backend requested: %s%s\n", t == 1 ? "opengl" : "software",
                    headless_opengl                 ? " (hidden context)"
                    : headless && s.renderer != 0 ? " (headless)"
                                                    : "");
    }
    // The port's ini file has the last word, with the current setting as its default. The result
    // is held to 0 to 2, so 5 becomes 2 and -1 becomes 0.
    int mode = port_ini_get_int(g_port_ini, "fullscreen", s.fullscreen);
    s.fullscreen = mode < 0 ? 0 : (mode > 2 ? 2 : mode);
    gpu_reset_with_video_mode();
}

// The scale comes first, because the report at the end prints the factor that was really granted;
// culling is carried from apply_precision to that report.
void video_options_apply(StartupContext& ctx) {
    RuntimeSettings& s = runtime_settings;
    apply_scale(ctx);
    env_int_override("PSX_TEXTURE_FILTER", &s.texture_filtering);
    const int32_t mod_filter = mod_texture_filter_override();
    // A mod's filter wins for the renderer but is not written to the settings, so the player's own
    // choice is still there.
    renderer_set_texture_filter(mod_filter >= 0 ? mod_filter : s.texture_filtering);
    const bool culling = apply_precision(ctx);
    apply_renderer_options();
    report_video(culling);
}

bool video_options_step(StartupContext& ctx) {
    renderer_choice(ctx);
    video_options_apply(ctx);
    return true;
}

// Resets only the two netplay flags; the renderer and runtime_settings keep what was chosen.
void video_options_reset() {
    netplay_dual_raster = false;
    netplay_simulation = false;
}
