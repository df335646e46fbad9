/*
 * Turns the loaded settings record into the values start-up runs with, spread over ctx,
 * runtime_settings, frontend_settings and the multitap state of the pad code.
 * player_settings_apply sets the order, and a later stage overrides an earlier one: file keys, the
 * title's locked pad modes, the clearing of mod-owned values, the environment, then the
 * command-line card folder. The one exception is PSX_GTE_FOV_SCALE, which is read along with the
 * video keys. A has_ flag marks a key as present, so for most keys an absent one leaves the
 * earlier value alone.
 */
#include "app/startup/player_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/startup/base_dir.h"
#include "app/startup/disc_choice.h"
#include "app/frontend/frontend_frame.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/startup.h"
#include "app/startup/startup_notice.h"
#include "app/frontend/turbo_loads.h"
#include "runtime/config/game_config.h"
#include "runtime/config/game_options_arm.h"
#include "runtime/config/user_settings.h"
#include "runtime/devices/pad.h"

namespace fs = std::filesystem;

namespace {

void apply_video_keys(StartupContext& ctx, const UserSettings& u) {
    RuntimeSettings& s = runtime_settings;
    if (u.has_renderer) {
        // Renderer 2 is Vulkan and needs a game config that offers it; without a config, or
        // without the offer, the choice falls back to 1, OpenGL.
        if (u.renderer == 2 && !(ctx.game_config && ctx.game_config->offer_vulkan)) {
            s.renderer = 1;
            std::printf("tanvelisk: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
        } else {
            s.renderer = u.renderer;
        }
    }
    if (u.has_player_name && !u.player_name.empty()) ctx.player_name = u.player_name;
    // Supersampling resets the internal resolution to 0, so the internal_resolution key has to
    // come after it: a file with both keys keeps its own resolution instead of 0.
    if (u.has_supersampling) {
        s.supersampling = u.supersampling;
        s.internal_resolution = 0;
    }
    if (u.has_internal_resolution) s.internal_resolution = u.internal_resolution;
    if (u.has_dynamic_resolution) s.dynamic_resolution = u.dynamic_resolution;
    if (u.has_dynamic_resolution_min) s.dynamic_resolution_min = u.dynamic_resolution_min;
    if (u.has_window_width) s.window_width = u.window_width;
    if (u.has_antialiasing) s.antialiasing = u.antialiasing;
    if (u.has_texture_filtering) s.texture_filtering = u.texture_filtering;
    if (u.has_fmv_filter) s.fmv_filter = u.fmv_filter;
    if (u.has_geometry_correction) s.geometry_correction = u.geometry_correction;
    if (u.has_perspective_texturing) s.perspective_texturing = u.perspective_texturing;
    if (u.has_crt_filter) s.crt_filter = u.crt_filter;
    if (u.has_scanlines) s.scanlines = u.scanlines;
    if (u.has_scanline_strength) s.scanline_strength = u.scanline_strength;
    if (u.has_fov_scale) {
        // A rejected value leaves the earlier scale in place. The range check alone would already
        // refuse NaN and infinity; 8.0 itself is accepted.
        if (std::isfinite(u.fov_scale) && u.fov_scale > 0.0 && u.fov_scale <= 8.0)
            s.fov_scale = u.fov_scale;
        else
            std::fprintf(stderr, "tanvelisk: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                         u.fov_scale);
    }
    // Read after the file's key so that the environment wins. Text that does not parse leaves the
    // scale as the file or the title set it.
    if (const char* env = std::getenv("PSX_GTE_FOV_SCALE")) {
        double v = 0.0;
        if (fov_scale_env_parse(env, &v))
            s.fov_scale = v;
        else
            std::fprintf(stderr, "tanvelisk: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", env);
    }
    if (u.has_auto_skip_fmv) frontend_settings.auto_skip_fmv = u.auto_skip_fmv ? 1 : 0;
    // The key is reported but its value is stored nowhere.
    if (u.has_turbo_loads && u.turbo_loads)
        std::printf("tanvelisk: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                    "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (u.has_fast_boot) ctx.fast_boot = u.fast_boot;
    if (u.has_bios_hle) ctx.bios_hle = u.bios_hle;
    if (u.has_fullscreen) s.fullscreen = u.fullscreen;
    if (u.has_aspect_ratio) {
        s.aspect_num = u.aspect_ratio_num;
        s.aspect_den = u.aspect_ratio_den;
    }
    if (u.has_frequency) s.frequency = u.frequency;
    if (u.has_spu_hq) s.spu_hq = u.spu_hq;
    FrontendSettings& f = frontend_settings;
    // Values outside the accepted ranges become the default given here: a rewind_pad of 50 ends as
    // 1272. The default applies to a bad value, not to a missing key, which leaves the field
    // untouched.
    if (u.has_rewind_pad) f.rewind_pad = pad_chord_or_default(u.rewind_pad, 1272);
    if (u.has_save_state_menu_pad) f.save_state_menu_pad = pad_chord_or_default(u.save_state_menu_pad, 2040);
    if (u.has_fast_forward_pad) f.fast_forward_pad = pad_chord_or_default(u.fast_forward_pad, 1528);
    if (u.has_fast_forward_toggle_pad) f.fast_forward_toggle_pad = pad_chord_or_default(u.fast_forward_toggle_pad, 0);
}

// Applies the disc, BIOS, memory card and language keys. A BIOS or disc named on the command line
// outranks the file, hence the checks of bios_on_command_line and disc_arg.
void apply_media_keys(StartupContext& ctx, const UserSettings& u) {
    const char* program_path = ctx.argc > 0 ? ctx.argv[0] : nullptr;
    if (u.has_bios_path && !ctx.bios_on_command_line && !u.bios_path.empty()) {
        ctx.path_args.push_back(resolve_stored_path(program_path, u.bios_path).string());
        // bios_arg points into the string just stored in path_args, so that element must stay
        // alive and unmoved for as long as bios_arg is used.
        ctx.bios_arg = ctx.path_args.back().c_str();
        ctx.bios_arg_given = true;
    }
    if (u.has_disc_path && !ctx.disc_arg && !u.disc_path.empty())
        ctx.default_disc_path = choose_mount_path(resolve_against_base(ctx.base_dir, u.disc_path).string());
    const int count = static_cast<int>(ctx.disc_list.size());
    // selected_disc counts from 1 and is clamped to the list: with three discs, 0 gives 1 and 7
    // gives 3. With an empty list it stays 1.
    ctx.selected_disc = 1;
    if (count > 0 && u.has_disc_selected) {
        int n = u.disc_selected < 1 ? 1 : u.disc_selected;
        ctx.selected_disc = n > count ? count : n;
    }
    // With several discs the number and the path must agree. A stored number decides and replaces
    // the path taken from disc_path above; without one, the number is derived from the path, where
    // list index 0 means disc 1. A path that is not in the list leaves the number at 1.
    if (!ctx.disc_arg && count > 1) {
        if (u.has_disc_selected) {
            ctx.default_disc_path =
                choose_mount_path(select_disc_by_number(ctx.disc_list, ctx.selected_disc, ctx.default_disc_path));
        } else {
            const int index = disc_list_index(ctx.disc_list, ctx.default_disc_path);
            if (index >= 0) ctx.selected_disc = index + 1;
        }
    }
    if (u.has_memcard_dir) ctx.memcard_dir = resolve_stored_path(program_path, u.memcard_dir).string();
    if (u.has_memcard_card1) ctx.card_path[0] = resolve_stored_path(program_path, u.memcard_card1).string();
    if (u.has_memcard_card2) ctx.card_path[1] = resolve_stored_path(program_path, u.memcard_card2).string();
    // Unlike most keys, a missing one is not skipped here: the card is switched on, whatever ctx
    // held before.
    ctx.card_enabled[0] = u.has_memcard_enable1 ? u.memcard_enable1 : true;
    ctx.card_enabled[1] = u.has_memcard_enable2 ? u.memcard_enable2 : true;
    if (u.has_multitap_analog) pad_set_multitap_analog(u.multitap_analog ? 1 : 0);
    if (u.has_language) ctx.language = u.language;
}

void apply_player_keys(StartupContext& ctx, const UserSettings& u) {
    for (int p = 0; p < 2; ++p) {
        if (u.has_pad_device[p]) ctx.pad_device[p] = u.pad_device[p];
        if (u.has_pad_mode[p]) ctx.pad_mode[p] = u.pad_mode[p];
    }
    // Port 0 takes fallback_deadzone before the next line may replace it with the second pad's
    // value. With a fallback of 10 and only the second key present at 20, port 0 gets 10; in the
    // reverse order it would get 20.
    ctx.pad_deadzone[0] = u.has_pad_deadzone[0] ? u.pad_deadzone[0] : ctx.fallback_deadzone;
    if (u.has_pad_deadzone[1]) ctx.fallback_deadzone = u.pad_deadzone[1];
    if (u.has_deadzone) ctx.global_deadzone = u.deadzone;
    const int players = ctx.game_config ? ctx.game_config->players : 1;
    // Clamped to 1 or 2 ports: a title for four players gives 2, and a missing game config counts
    // as one player.
    ctx.active_ports = players < 1 ? 1 : (players > 2 ? 2 : players);
    RuntimeSettings& s = runtime_settings;
    if (u.has_low_latency_input) s.low_latency_input = u.low_latency_input;
    if (u.has_render_thread) s.render_thread = u.render_thread;
    if (u.has_present_thread) s.present_thread = u.present_thread;
    if (u.has_frame_generation) s.frame_generation = u.frame_generation;
    if (u.has_vsync) s.vsync = u.vsync;
    if (u.has_frame_interpolation) s.frame_interpolation = u.frame_interpolation;
    if (u.has_frame_interpolation_fps) s.frame_interpolation_fps = u.frame_interpolation_fps;
}

// Tests for a leading '/' on every platform; an empty string is not absolute.
bool is_absolute_posix(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

// The gaps 27..99 and 112..1000, and negative numbers, give the fallback. The fallback itself is
// not checked.
int32_t pad_chord_or_default(int32_t v, int32_t fallback) {
    if (v == 0 || (v >= 1 && v <= 26) || (v >= 100 && v <= 111) || v > 1000) return v;
    return fallback;
}

// strtod skips leading white space and the loop skips trailing, so " 1.5 " parses while "1.5x"
// stops at the x and fails. On failure *out is left untouched.
bool fov_scale_env_parse(const char* text, double* out) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v') ++end;
    // strtod also accepts "inf" and "nan", which the finite check turns away.
    if (*end != '\0' || !std::isfinite(v) || !(v > 0.0) || v > 8.0) return false;
    *out = v;
    return true;
}

void settings_set_aside(const fs::path& settings_path) {
    fs::path aside = settings_path;
    // += extends the file name itself, giving settings.toml.bad in the same folder; / would add a
    // path element.
    aside += ".bad";
    std::error_code ec;
    fs::remove(aside, ec);   // an older copy gives way; a failure shows in the rename below
    std::error_code rename_ec;
    fs::rename(settings_path, aside, rename_ec);
    // The text follows the result of the rename, so the player is sent to where the file really
    // is.
    const std::string note = rename_ec ? "The broken file was left at:\n" + settings_path.string()
                                       : "The broken file was preserved as:\n" + aside.string();
    const std::string text =
        "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
        "paths, everything).\n\n" +
        note +
        "\n\nFix the syntax error and restore the file to use your settings again; until then each run "
        "starts with the defaults.";
    startup_notice(StartupNoticeKind::warning, "Settings file ignored", text);
}

void apply_user_settings(StartupContext& ctx, const UserSettings& u) {
    apply_video_keys(ctx, u);
    apply_media_keys(ctx, u);
    apply_player_keys(ctx, u);
}

// Must run after the file's keys, or they would bring the old values back, and before
// apply_player_env_overrides, which may switch frame interpolation on again.
void clear_mod_owned_values() {
    RuntimeSettings& s = runtime_settings;
    if (frontend_settings.auto_skip_fmv) {
        std::printf("tanvelisk: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        frontend_settings.auto_skip_fmv = 0;
    }
    if (turbo_loads_enabled) {
        std::printf("tanvelisk: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
        turbo_loads_enabled = 0;
    }
    if (s.frame_interpolation || s.frame_interpolation_fps != 0) {
        std::printf("tanvelisk: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        s.frame_interpolation = false;
        s.frame_interpolation_fps = 0;
    }
    // Cross-multiplied to compare ratios without division: 16:9 gives 48 against 36 and is
    // clamped, while 8:6 gives 24 on both sides and stays as written.
    if (s.aspect_num * 3 != s.aspect_den * 4) {
        std::printf("tanvelisk: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", s.aspect_num,
                    s.aspect_den);
        s.aspect_num = 4;
        s.aspect_den = 3;
    }
}

void apply_player_env_overrides() {
    RuntimeSettings& s = runtime_settings;
    int32_t v = 0;
    if (env_int_override("PSX_LOW_LATENCY_INPUT", &v)) s.low_latency_input = v != 0;
    if (env_int_override("PSX_VSYNC", &v)) s.vsync = v;
    if (env_int_override("PSX_SMOOTH_60FPS", &v)) s.smooth_60fps = v != 0;
    if (env_int_override("PSX_FRAME_INTERPOLATION", &v)) s.frame_interpolation = v != 0;
    // Accepts 0 or at least 90; a value such as 60 is ignored without a message.
    if (env_int_override("PSX_FRAME_INTERPOLATION_FPS", &v) && (v == 0 || v >= 90)) s.frame_interpolation_fps = v;
    // Copied even when no variable is set, so the frontend also sees the value that came from the
    // file.
    frontend_settings.low_latency_input = s.low_latency_input ? 1 : 0;
}

bool player_settings_step(StartupContext& ctx) {
    const char* program_path = ctx.argc > 0 ? ctx.argv[0] : nullptr;
    return player_settings_apply(ctx, base_dir_resolve(program_path) / "settings.toml");
}

bool player_settings_apply(StartupContext& ctx, const fs::path& settings_path) {
    const UserSettings u = user_settings_load(settings_path);
    // After a syntax error apply_user_settings is not called at all, so values it sets even
    // without a key, such as card_enabled and active_ports, also stay as ctx had them. The later
    // stages still run.
    if (u.parse_failed)
        settings_set_aside(settings_path);
    else
        apply_user_settings(ctx, u);
    // A key the reader did not take keeps its default; the player is told which one.
    for (const std::string& key : u.skipped)
        std::fprintf(stderr, "tanvelisk: %s: %s ignored (not an accepted value); using the default\n",
                     settings_path.string().c_str(), key.c_str());

    // Comes after the file so that the title's pad modes replace the player's. When both are mode
    // 2, this also undoes a multitap_analog key from the file.
    if (ctx.lock_mode) {
        ctx.pad_mode[0] = ctx.title_pad_mode[0];
        ctx.pad_mode[1] = ctx.title_pad_mode[1];
        if (ctx.title_pad_mode[0] == 2 && ctx.title_pad_mode[1] == 2) pad_set_multitap_analog(0);
    }
    clear_mod_owned_values();
    apply_player_env_overrides();

    if (ctx.memcard_dir_arg) {
        const std::string arg = ctx.memcard_dir_arg;
        // A relative folder is taken from the base directory, not the current one: "saves" becomes
        // base_dir/saves.
        fs::path dir = is_absolute_posix(arg) ? fs::path(arg) : fs::path(ctx.base_dir) / arg;
        std::error_code ec;
        // Missing parent folders are created too, and a folder that already exists is no error. A
        // failure ends start-up instead of falling back to another folder.
        fs::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "tanvelisk: cannot create --memcard-dir %s: %s\n", dir.string().c_str(),
                         ec.message().c_str());
            return false;
        }
        ctx.memcard_dir = dir.string();
        std::printf("tanvelisk: CLI writable-state directory = %s\n", ctx.memcard_dir.c_str());
    }
    if (ctx.memcard_dir.empty()) ctx.memcard_dir = ctx.base_dir;

    // Kept last because it needs the final memcard_dir, after the command line and the base
    // directory fallback have had their say.
    if (ctx.game_config) game_options_arm(ctx.game_config_path, ctx.game_id, ctx.memcard_dir);
    return true;
}
