/*
 * Brings up the host side of a run in one of three shapes: plain headless, a hidden window that
 * must get an OpenGL context, or the game window with OpenGL or a software present path.
 * host_bringup_step picks the shape. The window path runs in a fixed order, because later steps
 * read what earlier ones left in host_handles and runtime_settings: the context settles the scale,
 * and the scale sizes the present buffers. A context that fails drops the game window to software
 * but ends a hidden run. The interpolation functions can run again later, and
 * host_release_window_side takes the window side down.
 */
#include "app/startup/host_bringup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "app/frontend/pad_mapping.h"
#include "app/frontend/host_window.h"
#include "app/frontend/resolution.h"
#include "platform/env.h"
#include "app/frontend/controller_source.h"
#include "app/frontend/dynres.h"
#include "app/frontend/frame_pacing.h"
#include "app/frontend/host_input.h"
#include "app/frontend/host_keymap.h"
#include "app/frontend/interp_pacing.h"
#include "app/frontend/pad_mapping.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/startup.h"
#include "app/startup/startup_hooks.h"
#include "app/startup/title_config.h"
#include "app/startup/video_options.h"
#include "runtime/trace/latency.h"
#include "mods/mod_policy.h"
#include "platform/fs.h"
#include "platform/sdl_gl.h"
#include "platform/sdl_host.h"
#include "render/backend_select.h"
#include "render/gl/gl_context.h"
#include "render/gl/renderer_options.h"
#include "render/gl/gl_state.h"
#include "render/post/post_slots.h"
#include "render/present/present_interp.h"
#include "render/renderer_setup_seams.h"
#include "render/textures/texpack_session.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/pgxp.h"
#include "runtime/devices/audio_out.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_diag.h"

// Once the window path is past context creation, gl_context decides between OpenGL and software,
// not the renderer setting, which stays 1 after a fallback.
HostHandles host_handles;

namespace {

// While either flag is set, the supersampling setting is not overwritten with the renderer's
// scale, and the present buffers are sized for factor 1.
bool netplay_modes() { return netplay_simulation || netplay_dual_raster; }

// The post-processing options the OpenGL context starts with.
void hand_over_post_options() {
    const RuntimeSettings& s = runtime_settings;
    // Antialiasing switched off goes over as mode 0; the chosen mode stays untouched in the
    // settings.
    post_aa(s.antialiasing ? s.antialiasing_mode : 0);
    set_bloom(s.bloom);
    post_shader(post_shader_path.empty() ? nullptr : post_shader_path.c_str());
}

// --headless-opengl: a hidden window whose OpenGL context must come up, or the run ends.
bool hidden_opengl_validation() {
    if (!sdl_gl_video_start()) {
        std::fprintf(stderr, "tanvelisk: hidden OpenGL SDL init failed: %s\n", sdl_gl_error());
        return false;
    }
    // SDL reads the OpenGL attributes when it creates a window, so they have to be requested
    // before the next call.
    request_gl_core_attributes();
    host_handles.hidden_window = sdl_gl_hidden_window("tanvelisk hidden OpenGL validation", 640, 480);
    if (host_handles.hidden_window == nullptr) {
        std::fprintf(stderr, "tanvelisk: hidden OpenGL window failed: %s\n", sdl_gl_error());
        sdl_host_quit();
        return false;
    }
    set_swap_interval(0);
    hand_over_post_options();
    interp_pacing_install();
    host_handles.gl_context = gl_create_context(host_handles.hidden_window) != 0;
    // A context alone is not enough: the active renderer must also be type 1 (OpenGL), and the
    // window must still be hidden. If one of the three fails, the run is refused below instead of
    // continuing in software.
    if (host_handles.gl_context && renderer_active_type() == 1 && sdl_window_is_hidden(host_handles.hidden_window)) {
        if (!netplay_modes()) runtime_settings.supersampling = renderer_get_scale();
        // Interpolation is forced off here, whatever the settings or a mod ask for; this path does
        // not go through interpolation_apply.
        set_interpolation(false, 0.0, 0.0, 59.94, 0);
        latency_set_backend_name("opengl");
        latency_set_present_mode(0);
        std::printf("tanvelisk: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
        return true;
    }
    std::fprintf(stderr, "tanvelisk: hidden OpenGL validation unavailable; refusing fallback\n");
    // The context goes before the window it was made on, and SDL goes last. Clearing both handles
    // keeps a later host_release_window_side from shutting the context down a second time.
    if (host_handles.gl_context) gl_shutdown();
    host_handles.gl_context = false;
    sdl_gl_destroy_window(host_handles.hidden_window);
    host_handles.hidden_window = nullptr;
    sdl_host_quit();
    return false;
}

// The launcher's display line: the OpenGL form follows the renderer setting even when the
// context did not come up.
void print_display_line() {
    const RuntimeSettings& s = runtime_settings;
    if (s.renderer == 1) {
        const GlRendererState& g = gl_state;
        int dw = 0, dh = 0;
        sdl_gl_drawable_size(host_window, &dw, &dh);
        // A scale the renderer has not set falls back: requested_scale 0 prints the supersampling
        // setting, and internal_scale 0 prints 1.
        std::printf("VELMORA_DISPLAY renderer=opengl requested_scale=%d effective_scale=%d drawable=%dx%d max_scale=%d "
                    "clamp_reason=%d\n",
                    g.requested_scale > 0 ? g.requested_scale : s.supersampling,
                    g.internal_scale > 0 ? g.internal_scale : 1, dw, dh, 32, int(g.scale_limit_reasons));
    } else {
        std::printf("VELMORA_DISPLAY renderer=%d requested_scale=%d\n", s.renderer, s.supersampling);
    }
}

// The launcher's renderer line, after the texture pack was opened.
void print_renderer_line() {
    HdDiagInfo d{};
    hd_diag(&d);
    // The casts give each variadic argument the type its conversion expects; %zu needs a size_t.
    std::printf("VELMORA_RENDERER geometry=%d perspective=%d cpu_tracking=%d color=%d lod=%d aniso=%d hd_active=%d "
                "replacements=%d dump=%d replacement_count=%zu\n",
                geometry_correction_enabled() ? 1 : 0, gpu_projection_correction() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0,
                get_pgxp_color_perspective(), get_texture_lod(), get_texture_lod_aniso(), int(d.active),
                int(d.replacements), int(d.dump), size_t(d.replacement_count));
}

// A mod's bezel artwork around the picture: the file, relative to the base directory unless it is
// absolute, decoded to 4-channel pixels. A missing or broken image costs the bezel, not the run.
void load_bezel_artwork(const std::string& base_dir) {
    const std::string& chosen = mod_bezel_artwork();
    // The caller runs this after gl_create_context, since without a context the artwork is skipped
    // without a line.
    if (chosen.empty() || !host_handles.gl_context) return;
    std::filesystem::path path(chosen);
    if (path.is_relative() && !base_dir.empty()) path = std::filesystem::path(base_dir) / path;
    std::vector<uint8_t> bytes;
    int w = 0, h = 0, n = 0;
    stbi_uc* px = nullptr;
    // An empty file never reaches the decoder. The final 4 makes stb expand or reduce the image to
    // four channels, while n receives the file's own channel count and is not used further.
    if (fs_read_file(path.string(), bytes, 256u << 20) && !bytes.empty())
        px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    if (px == nullptr) {
        std::printf("tanvelisk: bezel artwork not loaded: %s\n", path.string().c_str());
        return;
    }
    // The pixels belong to stb and are freed right after this call, so set_bezel must be finished
    // with px when it returns.
    set_bezel(px, w, h);
    stbi_image_free(px);
    std::printf("tanvelisk: bezel artwork %dx%d from %s\n", w, h, path.string().c_str());
}

// A negative value means not set and takes the fallback; the result is capped at 32767, the top of
// a signed 16-bit axis. With fallback 3277, -1 gives 3277 and 40000 gives 32767.
int clamp_deadzone(int value, int fallback) {
    if (value < 0) value = fallback;
    return value > 32767 ? 32767 : value;
}

void bring_up_controllers(const StartupContext& ctx) {
    parse_controller_config(ctx.argc > 0 ? ctx.argv[0] : nullptr);
    // The default for both slots: the global value if one was given, else 3277, about a tenth of
    // the axis range. With a global value of 5000 and pad_deadzone[0] at -1, slot 0 gets 5000.
    const int d = clamp_deadzone(ctx.global_deadzone < 0 ? 3277 : ctx.global_deadzone, 3277);
    pad_slots[0].deadzone = clamp_deadzone(ctx.pad_deadzone[0], d);
    pad_slots[1].deadzone = clamp_deadzone(ctx.fallback_deadzone, d);
    gamepad_deadzone = pad_slots[0].deadzone;
    open_player_controllers();
}

// The OpenGL context on the game window, or the software fallback when it does not come up.
void bring_up_opengl(const StartupContext& ctx) {
    RuntimeSettings& s = runtime_settings;
    // "Match display" can only be measured now that the window sits on a display.
    if (internal_resolution_target() == -1 && s.dynres_allowed) {
        const int display_h = display_height_pixels(host_handles.window);
        const int scale = match_display_scale(-1, s.resolution_reference_lines, display_h, 32, s.supersample);
        // The 32 is the same number print_display_line reports as max_scale. The result is stored
        // in requested_scale as well, so the settings agree with what the renderer was told before
        // its context exists.
        renderer_set_scale(scale);
        s.requested_scale = scale;
        std::printf("tanvelisk: internal resolution Match display: %d px -> %dx requested\n", display_h, scale);
    }
    set_swap_interval(vsync_swap_interval());
    // A negative dynres_request means no request, and the setting decides; otherwise 1 turns it on
    // and other values turn it off.
    set_dynamic_resolution(s.dynres_request >= 0 ? s.dynres_request == 1 : s.dynamic_resolution, s.dynres_allowed);
    hand_over_post_options();
    interp_pacing_install();
    host_handles.gl_context = gl_create_context(static_cast<SDL_Window*>(host_handles.window)) != 0;
    load_bezel_artwork(ctx.base_dir);
    if (host_handles.gl_context) {
        // Both flags end up true here, even if just one reason applied, so netplay_modes() holds
        // from now on and the supersampling setting below is left alone.
        if (ctx.netplay.enabled || netplay_dual_raster) {
            set_cpu_auth_dual(true);
            title_state.force_cpu_present = false;
            netplay_dual_raster = netplay_simulation = true;
        }
    } else {
        // The fallback selects renderer 0 and has the CPU picture presented. Dual raster needs the
        // context and is cleared; a netplay run keeps the simulation flag and drops to scale 1.
        renderer_select(0);
        set_cpu_auth_dual(false);
        title_state.force_cpu_present = true;
        netplay_dual_raster = false;
        if (ctx.netplay.enabled) {
            renderer_set_scale(1);
            netplay_simulation = true;
        }
    }
    // The renderer may have settled on another scale than the one requested. Taking its value back
    // here lets bring_up_window size the present buffers from the real one.
    if (!netplay_modes()) s.supersampling = renderer_get_scale();
    setup_dynamic_resolution();
    // This has to follow context creation: interpolation_apply returns at once while gl_context is
    // false, which is also what happens after a fallback.
    interpolation_apply(guest_frame_ms);
}

bool bring_up_window(StartupContext& ctx) {
    RuntimeSettings& s = runtime_settings;
    // Hints come before SDL_Init, because SDL reads some of them only while it initialises.
    sdl_host_set_hints(s.antialiasing);
    if (!sdl_host_init()) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", sdl_host_error());
        return false;
    }
    bring_up_controllers(ctx);
    host_audio_startup(s.frequency, s.buffer_ms, true);

    const bool opengl = s.renderer == 1;
    if (opengl) {
        request_gl_core_attributes();
        // Asked for when the picture is rendered at 2x or more, or matched to the display. A plain
        // 1x request leaves it off. It is decided before the window is created.
        host_handles.high_pixel_density =
            s.dynres_allowed && (s.requested_scale >= 2 || s.internal_resolution == -1);
    }
    if (hidden_window) s.fullscreen = 0;
    int w = s.window_width, h = 0;
    choose_window_size(&w, &h, s.aspect_num, s.aspect_den);
    // The environment is applied last, so a valid pair replaces the size computed from the aspect.
    window_size_env_override(&w, &h);
    host_handles.window = host_window_create(ctx.window_title.c_str(), w, h, opengl, hidden_window);
    if (host_handles.window == nullptr) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", sdl_host_error());
        return false;
    }
    load_window_icon(host_window, ctx.base_dir.c_str());
    // A refused screen mode is reported and the run goes on; the window itself is already there.
    if (apply_screen_mode(host_window, uint32_t(s.fullscreen)) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", sdl_host_error());
    host_refresh_pacing(1, 1);

    if (opengl) bring_up_opengl(ctx);
    // The name follows the context that came up, so a fallback is reported as software although
    // the setting says OpenGL.
    latency_set_backend_name(host_handles.gl_context ? "opengl" : "software");
    latency_set_present_mode(vsync_swap_interval());

    // Read after bring_up_opengl, which may have changed both the flags and the supersampling
    // value. Values below 1 count as 1.
    const int factor = netplay_modes() ? 1 : (s.supersampling < 1 ? 1 : s.supersampling);
    if (!host_handles.gl_context) {
        if (create_present_renderer(host_window, vsync_swap_interval()) == nullptr) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", sdl_host_error());
            return false;
        }
        const int lh = 480 * factor;
        // The height is 480 lines times the factor and the width follows the aspect. Factor 2 at
        // 16:9 gives lh 960 and width 16 * 960 / 9 = 1706; without a valid denominator 4:3 is
        // used, giving 1280x960.
        soft_present_set_logical_size(s.aspect_den > 0 ? s.aspect_num * lh / s.aspect_den : lh * 4 / 3, lh);
    }
    print_display_line();
    std::fflush(stdout);

    texpack_startup_from_env();
    print_renderer_line();
    std::fflush(stdout);

    // The staging buffer stops growing at 4x: a factor of 8 reserves 4 * 4 * 640 * 576 = 5898240
    // elements. The size_t casts keep the product out of 32-bit int arithmetic.
    const int scale = netplay_modes() ? 1 : (factor > 4 ? 4 : factor);
    if (!present_buffer_reserve(size_t(scale) * size_t(scale) * 640u * 576u)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", scale);
        return false;
    }
    if (!host_handles.gl_context && present_texture_ensure(640 * factor, 576 * factor) != 0) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", sdl_host_error());
        return false;
    }
    log_present_cadence();
    return true;
}

}  // namespace

void window_size_env_override(int* w, int* h) {
    const char* ws = std::getenv("PS1_VELMORA_WINDOW_WIDTH");
    const char* hs = std::getenv("PS1_VELMORA_WINDOW_HEIGHT");
    if (!ws || !hs) return;
    // strtol gives 0 for text without a leading number, which the range check rejects. Trailing
    // text is ignored, so "1280px" counts as 1280.
    const long ew = std::strtol(ws, nullptr, 10), eh = std::strtol(hs, nullptr, 10);
    if (ew < 640 || ew > 7680 || eh < 480 || eh > 4320) return;
    *w = int(ew);
    *h = int(eh);
}

InterpolationRequest interpolation_request() {
    const RuntimeSettings& s = runtime_settings;
    InterpolationRequest r{s.frame_interpolation, double(s.frame_interpolation_fps), 0, 0};
    // A mod can switch interpolation on and set its rate, but it cannot switch off what the
    // settings enabled. With the setting off and a mod rate of 120, the result is on at 120 Hz.
    if (mod_policy.interpolation) {
        r.on = true;
        r.present_hz = double(mod_policy.interpolation_rate);
    }
    // Blend mode and source have no counterpart in the settings; they come from the mod policy
    // even when its interpolation flag is off.
    r.mode = int(mod_policy.interpolation_blend);
    r.source = int(mod_policy.interpolation_source);
    return r;
}

void interpolation_apply(double frame_ms) {
    if (!host_handles.gl_context || renderer_active_type() != 1) return;
    const InterpolationRequest r = interpolation_request();
    // The guest rate is the inverse of the frame time: 20 ms gives 50 Hz.
    set_interpolation(r.on, host_refresh_hz, r.present_hz, frame_ms > 0.0 ? 1000.0 / frame_ms : 59.94, r.mode);
    set_interpolation_source(r.source);
    // The blending presenter paces its own presents: the frame pacer and driver vsync stand back
    // while it runs.
    const int presenting = r.on ? 1 : 0;
    // The swap interval is applied again only when the state changes, so repeated calls with the
    // same request leave it alone. The flag is stored first, so apply_swap_interval runs with the
    // new state in place.
    if (presenting != interpolated_present) {
        interpolated_present = presenting;
        apply_swap_interval();
    }
}

bool host_bringup_step(StartupContext& ctx) {
    if (headless) {
        // Texture packs belong to the window's bring-up: a headless run does not open the
        // environment's pack. One line tells a player who set it.
        if (!env_string("PS1_VELMORA_HD_TEXTURE_ROOT").empty())
            std::fprintf(stderr, "tanvelisk: PS1_VELMORA_HD_TEXTURE_ROOT is not used in a headless run\n");
        // The sound chip's callbacks and one pump; no device is opened.
        host_audio_startup(runtime_settings.frequency, runtime_settings.buffer_ms, false);
        // headless_opengl is looked at only inside a headless run; on its own it does not hide or
        // replace the game window.
        if (!headless_opengl) {
            // No window and no presents: the latency report names the renderer that draws.
            latency_set_backend_name(renderer_active_type() == 1 ? "opengl" : "software");
            latency_set_present_mode(0);
            std::printf("tanvelisk: headless frontend enabled\n");
            return true;
        }
        return hidden_opengl_validation();
    }
    return bring_up_window(ctx);
}

void host_release_window_side() {
    // The context must go while the window it was created on still exists. Clearing the flag makes
    // a repeated call skip gl_shutdown.
    if (host_handles.gl_context) gl_shutdown();
    host_handles.gl_context = false;
    host_window_destroy();
    host_handles.window = nullptr;
    sdl_gl_destroy_window(host_handles.hidden_window);
    host_handles.hidden_window = nullptr;
    sdl_host_quit();
}
