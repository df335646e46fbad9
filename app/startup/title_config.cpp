/*
 * Finds the game.toml in force, loads it and spreads its values over the start-up context, the
 * process-wide globals and the runtime's setters. Control enters at title_config_step, which picks
 * the path, loads the file and calls title_config_apply, and that runs the apply helpers in a
 * fixed order. The order counts: the identity stored first supplies the project root and game id
 * that the translation lookup and the overlay cache set-up read later. Some environment variables
 * are read after the file's values and win over them. A failure to load or apply travels as an
 * exception up to the step, which prints it and returns false.
 */
#include "app/startup/title_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>

#include "app/startup/base_dir.h"
#include "app/startup/disc_choice.h"
#include "app/frontend/frontend_frame.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/startup.h"
#include "app/startup/startup_hooks.h"
#include "app/startup/title_engine_setup.h"
#include "app/frontend/turbo_loads.h"
#include "mods/mod_launch.h"
#include "mods/mod_runtime.h"
#include "platform/env.h"
#include "render/gl/renderer_options.h"
#include "runtime/config/config_value.h"
#include "runtime/config/game_config.h"
#include "runtime/config/site_fingerprint.h"
#include "runtime/config/toml_file.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/vsync_query.h"
#include "runtime/devices/pad.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gte/fov_settings.h"
#include "runtime/gte/widescreen_setup.h"
#include "runtime/translate/xlate_setup.h"

namespace fs = std::filesystem;

// Filled in parts by apply_netplay, apply_runtime, title_config_apply and title_engine_setup. The
// renderer choice later clears force_cpu_present when netplay draws with OpenGL, so it has to run
// after this configuration.
TitleState title_state;
NetplayDiscRequirement netplay_disc_requirement;
// Keeps its defaults unless the title switches the overlay cache on; the filled flag tells the two
// cases apart.
OverlayCacheSetup overlay_cache_setup;
// frontend_settings.game_config_path points into this string's buffer, so whoever assigns a new
// path must take c_str() again afterwards.
std::string game_config_path;

namespace {

// Asks through an error code, so a path that cannot be examined does not throw in the middle of
// the search. An entry of any kind counts, a folder as well as a file.
bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

// Falls back to the path as given when the current folder cannot be determined, so callers get
// something usable instead of an exception.
fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs;
}

// [video] fov_scale of the game.toml itself, for settings_read_fov_scale.
FovScaleRead read_fov_scale(const char* path, double* value, char* error, size_t error_size) {
    // The result code says which outputs hold something: value is written only for number, error
    // only for file_error. A missing table or key is absent, which callers can tell from a key of
    // the wrong type.
    try {
        const toml::value root = toml_parse_file(path);
        if (!root.is_table() || !root.contains("video")) return FovScaleRead::absent;
        const toml::value& video = root.at("video");
        if (!video.is_table() || !video.contains("fov_scale")) return FovScaleRead::absent;
        const toml::value& v = video.at("fov_scale");
        // TOML keeps integers and floats apart, so both are accepted: fov_scale = 1 and fov_scale
        // = 1.0 both give 1.0, while a string gives not_number.
        if (v.is_integer()) *value = static_cast<double>(v.as_integer());
        else if (v.is_floating()) *value = v.as_floating();
        else return FovScaleRead::not_number;
        return FovScaleRead::number;
    } catch (const std::exception& e) {
        // A missing file and a syntax error both end here; the text is cut to error_size and stays
        // terminated.
        std::snprintf(error, error_size, "%s", e.what());
        return FovScaleRead::file_error;
    }
}

// The SDL2 game-controller button names, in SDL2's button order. SDL2 knows 21 buttons: a name
// of a newer button (misc2 and the like) is not recognised, and a chord bit from 21 to 25 never
// matches a pressed button.
const char* const kGamepadButtons[21] = {
    "a",         "b",          "x",            "y",             "back",     "guide",   "start",
    "leftstick", "rightstick", "leftshoulder", "rightshoulder", "dpup",     "dpdown",  "dpleft",
    "dpright",   "misc1",      "paddle1",      "paddle2",       "paddle3",  "paddle4", "touchpad",
};

// Only the first argument is lowered, so b must already be lower case, as the button table is.
// Letters outside A to Z are compared as they are.
bool equals_ignore_case(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    // Both strings must end together: "dp" is a prefix of "dpup" but does not match it.
    return i == a.size() && b[i] == '\0';
}

// Runs before the other helpers because translations_base reads project_root and
// fill_overlay_cache_setup reads both project_root and game_id from the context.
void store_identity(StartupContext& ctx, const GameConfig& cfg) {
    ctx.game_name = cfg.name;
    ctx.game_id = cfg.id;
    // Held to one or two ports: players = 0 gives 1 and players = 5 gives 2.
    ctx.active_ports = cfg.players < 1 ? 1 : (cfg.players > 2 ? 2 : cfg.players);
    ctx.exe_path = cfg.exe.string();
    ctx.entry_pc = cfg.entry_pc;
    ctx.project_root = cfg.project_root.string();
}

// Copies the disc requirements for the later netplay check and sets up the split-screen viewport
// in title_state, the widescreen engine and the GPU.
void apply_netplay(const GameConfig& cfg) {
    netplay_disc_requirement.require_cue = cfg.require_cue;
    netplay_disc_requirement.required_tracks = cfg.required_tracks;
    netplay_disc_requirement.has_leadout_lba = cfg.has_required_leadout_lba;
    netplay_disc_requirement.leadout_lba = cfg.required_leadout_lba;
    netplay_disc_requirement.disc_fp = cfg.required_disc_fp;
    TitleState& t = title_state;
    t.local_viewport = cfg.local_viewport == "vertical_split";
    const std::string& a = cfg.local_viewport_aspect;
    // Unknown aspect text falls through to 0, so a misspelt value is neither an error nor one of
    // the four named choices.
    t.local_viewport_aspect = a == "16:9" ? 1 : a == "21:9" ? 2 : a == "adaptive" ? 3 : a == "fixed" ? 4 : 0;
    ws_set_local_viewport_width_sites(cfg.local_viewport_width_sites.data(),
                                      static_cast<int>(cfg.local_viewport_width_sites.size()));
    t.local_viewport_projection = cfg.local_viewport_renderer == "projection";
    // The gate opens only for a vertical split that is not drawn by projection, so both
    // title_state fields must be set before this line.
    ws_set_local_viewport_gate(t.local_viewport && !t.local_viewport_projection);
    gpu_set_local_viewport_state(cfg.local_viewport_state_addr, cfg.local_viewport_state_values.data(),
                                 static_cast<int>(cfg.local_viewport_state_values.size()));
    mod_launch_flag_set(cfg.content_negotiation);
}

// Rebuilds the disc list and both lookup maps from nothing, so applying a second configuration
// leaves no entries of the first.
void apply_discs(StartupContext& ctx, const GameConfig& cfg) {
    ctx.disc_list.clear();
    for (const fs::path& d : cfg.discs) ctx.disc_list.push_back(d.string());
    // With no discs listed, the default path already in the context stays.
    if (!ctx.disc_list.empty()) ctx.default_disc_path = ctx.disc_list.front();
    disc_game_ids.clear();
    disc_netplay_fingerprints.clear();
    for (size_t i = 0; i < cfg.discs.size(); ++i) {
        // Both maps are keyed by disc_key of the path, so a lookup has to build its key the same
        // way.
        const std::string key = disc_key(cfg.discs[i].string());
        // Serials and fingerprints run parallel to the discs by index but may be shorter. With
        // three discs and one serial, only disc 0 gets an id; an empty entry adds no key, so a
        // lookup finds nothing instead of an empty id.
        if (i < cfg.disc_serials.size() && !cfg.disc_serials[i].empty()) disc_game_ids[key] = cfg.disc_serials[i];
        if (i < cfg.required_disc_fps.size() && !cfg.required_disc_fps[i].empty())
            disc_netplay_fingerprints[key] = cfg.required_disc_fps[i];
    }
}

// Where the translation tables are read from: the folder "translations" beside the program,
// where a player puts them. A packaged title whose own root (the game.toml's project root)
// ships a translations folder keeps reading its tables from there.
std::string translations_base(const StartupContext& ctx) {
    // The error code keeps an unreadable folder from throwing; it then counts as no folder and the
    // program's own folder is used.
    std::error_code ec;
    if (!ctx.project_root.empty() && fs::is_directory(fs::path(ctx.project_root) / "translations", ec))
        return ctx.project_root;
    return ctx.base_dir;
}

// Optional values overwrite the context only when game.toml gives them, which leaves the earlier
// defaults in place for the others.
void apply_runtime(StartupContext& ctx, const GameConfig& cfg) {
    const GameDefaults& d = cfg.defaults;
    if (d.has_memcard_dir) ctx.memcard_dir = d.memcard_dir.string();
    if (d.has_window_title) ctx.window_title = d.window_title;
    // The translation set-up gets the language exactly as configured, empty included; the fallback
    // to "en" applies to the context's copy only.
    xlate_init(translations_base(ctx), d.language);
    ctx.language = d.language.empty() ? "en" : d.language;
    if (d.has_disc_speed) ctx.disc_speed = d.disc_speed;
    ctx.instant_max_per_frame = d.has_instant_max_per_frame ? d.instant_max_per_frame : 0;
    // Either key triggers the message, and " / " is put between the names only when both are
    // present.
    if (d.has_turbo_loads || d.has_offer_turbo_loads)
        std::printf("tanvelisk: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off "
                    "unless the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from "
                    "game.toml.\n",
                    d.has_turbo_loads ? "turbo_loads" : "", d.has_turbo_loads && d.has_offer_turbo_loads ? " / " : "",
                    d.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    if (d.turbo_audio_sink) {
        title_state.turbo_audio_sink = true;
        turbo_audio_sink_enabled = 1;
        std::printf("tanvelisk: turbo_audio_sink enabled (opt-in)\n");
    }
    // A variable that is set decides alone, even when its value turns idle skipping off; game.toml
    // counts only when it is unset.
    const bool idle_env = env_live_isset("PSX_IDLE_SKIP");
    title_state.idle_skip =
        idle_env ? env_truth(env_live_get("PSX_IDLE_SKIP").c_str(), EnvRule::FirstChar1) : d.idle_skip;
    idle_skip_set_enabled(title_state.idle_skip);
    std::printf("tanvelisk: idle_skip %s%s\n", title_state.idle_skip ? "enabled" : "disabled",
                idle_env ? " (environment override)" : "");
    precise_slice_env_init();
    // The horizon sites are handed over whether or not the title names a vsync query routine;
    // address 0 below means it names none.
    for (uint32_t site : cfg.event_horizon_sites) vsync_query_add_horizon_site(site);
    for (uint32_t site : cfg.event_horizon_extra_sites) vsync_query_add_extra_horizon_site(site);
    // The configured routines are registered; whether they run natively or are memoised depends
    // on translated code reaching them, which the debug replies report as "active".
    if (cfg.vsync_query_func != 0)
        vsync_query_register(cfg.vsync_query_func, cfg.counter_addr, cfg.gpustat_ptr_addr, cfg.timer1_ptr_addr,
                             cfg.timer1_cache_addr);
    data_shards_set_routines(cfg.data_shards_funcs.data(), int(cfg.data_shards_funcs.size()));
}

// Sets the mod gate, the RAM guards and the scale factor. The old guards are cleared before the
// new ones are added, so repeated calls do not pile them up.
void apply_timing(const GameDefaults& d) {
    overclock_set_suspend(d.guest_cycle_scale_gated);
    overclock_clear_guards();
    overclock_set_guard_reader(overclock_guard_read);
    for (const CycleScaleGatePredicate& g : d.guest_cycle_scale_gate) overclock_add_guard(g.addr, g.size, g.value, g.mask);
    uint32_t multiplier = d.guest_cycle_scale;
    overclock_set_multiplier(multiplier);
    // The file's factor is already in force here, so a rejected variable simply leaves it.
    if (const char* env = std::getenv("PSX_GUEST_CYCLE_SCALE")) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(env, &end, 10);
        // At least one digit, no overflow and a value from 1 to the 32-bit signed maximum are
        // required. Text after the digits is tolerated: "4x" gives 4, while "0", "-2" and "abc"
        // are ignored.
        if (end != env && errno == 0 && v > 0 && v <= std::numeric_limits<int32_t>::max()) {
            multiplier = static_cast<uint32_t>(v);
            overclock_set_multiplier(multiplier);
        }
    }
    // A factor of 1 changes nothing, so it is not reported. With 4, the line says that
    // instructions charge 1/4 of their guest cycles.
    if (multiplier != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     multiplier, d.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     d.guest_cycle_scale_gated ? ", mod gate" : "", multiplier);
}

void apply_controller(StartupContext& ctx, const GameDefaults& d) {
    if (!d.direct_shortcut.empty() || !d.direct_shortcut_button.empty())
        direct_shortcut_apply(d.direct_shortcut, d.direct_shortcut_button);
    // The title's mode is kept beside the one in use, so it can still be told after pad_mode has
    // changed. Without a configured mode both pads start at 1.
    ctx.title_pad_mode[0] = d.has_pad_mode ? static_cast<int>(d.p1_mode) : 1;
    ctx.title_pad_mode[1] = d.has_pad_mode ? static_cast<int>(d.p2_mode) : 1;
    ctx.pad_mode[0] = ctx.title_pad_mode[0];
    ctx.pad_mode[1] = ctx.title_pad_mode[1];
    ctx.lock_mode = d.lock_mode;
    if (d.has_p1_device) ctx.pad_device[0] = d.p1_device;
    if (d.has_p2_device) ctx.pad_device[1] = d.p2_device;
    // One configured value seeds both the global dead zone and the fallback; without it neither is
    // touched.
    if (d.has_deadzone) {
        ctx.global_deadzone = static_cast<int>(d.deadzone);
        ctx.fallback_deadzone = static_cast<int>(d.deadzone);
    }
    if (d.has_anti_deadzone) ctx.anti_deadzone = static_cast<int>(d.anti_deadzone);
    if (d.has_multitap_analog) pad_set_multitap_analog(d.multitap_analog ? 1 : 0);
    pad_set_legacy_config(d.legacy_pad_config ? 1 : 0);
}

// The overlay region floor from the executable's text, then game.toml, then the environment.
void apply_overlay_region(const GameConfig& cfg) {
    // The mask drops the top three address bits, so cached and uncached views of the same RAM
    // compare equal. Loading 0x80000 bytes at 0x80010000 ends at 0x80090000, which becomes
    // 0x00090000.
    const uint32_t text_end = (cfg.load_address + cfg.text_size) & 0x1FFFFFFFu;
    if (text_end > 0x10000) overlay_region_floor = text_end;
    // Compared with the floor derived from the executable, before any override moves it. A load
    // address of 0x80010000 gives exactly 0x10000, which is not above the limit, so text_image_lo
    // keeps its value.
    const uint32_t lo = cfg.load_address & 0x1FFFFFFFu;
    if (lo > 0x10000 && lo < overlay_region_floor) text_image_lo = lo;
    const GameDefaults& d = cfg.defaults;
    // An override must be at least 0x10000 after masking; a smaller one is ignored and the floor
    // found so far stays.
    if (d.has_overlay_region_floor && (d.overlay_region_floor & 0x1FFFFFFFu) > 0xFFFF)
        overlay_region_floor = d.overlay_region_floor & 0x1FFFFFFFu;
    const char* env = std::getenv("PSX_OVERLAY_REGION_FLOOR");
    if (env && *env) {
        // Base 0 lets the variable be written in hexadecimal with 0x, in octal with a leading 0,
        // or in decimal. Unreadable text gives 0 and is dropped by the range check.
        const uint32_t v = static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) & 0x1FFFFFFFu;
        if (v > 0xFFFF) overlay_region_floor = v;
    }
    std::printf("tanvelisk: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                overlay_region_floor, text_image_lo);
}

// Gathers what the overlay cache needs into one global, so its own step can run without the
// configuration. The context must already hold the identity and the configuration path.
void fill_overlay_cache_setup(const StartupContext& ctx, const GameConfig& cfg) {
    const GameDefaults& d = cfg.defaults;
    if (!d.overlay_cache) return;
    OverlayCacheSetup& o = overlay_cache_setup;
    o.filled = true;
    // A process may be started with no arguments at all, so argv[0] is read only after both the
    // count and the pointer are checked.
    o.program_path = ctx.argc > 0 && ctx.argv[0] ? ctx.argv[0] : "";
    o.project_root = ctx.project_root;
    o.base_dir = ctx.base_dir;
    o.game_id = ctx.game_id;
    o.overlay_cache = d.overlay_cache;
    o.overlay_capture_history = d.overlay_capture_history;
    o.overlay_capture_persist_dir = d.overlay_capture_persist_dir;
    o.overlay_autocompile_cmd = d.has_overlay_autocompile_cmd ? d.overlay_autocompile_cmd : "";
    o.overlay_autocompile_cmd_tcc = d.has_overlay_autocompile_cmd_tcc ? d.overlay_autocompile_cmd_tcc : "";
    o.overlay_backend = d.overlay_backend;
    o.overlay_native_block = d.overlay_native_block;
    o.sites_fingerprint = game_config_sites_fingerprint(cfg);
    o.game_config_path = ctx.game_config_path;
}

void apply_boot_values(StartupContext& ctx, const GameDefaults& d) {
    ctx.fast_boot = d.fast_boot;
    ctx.bios_hle = d.bios_hle;
    ctx.bios_hle_keep_intro = d.bios_hle_keep_intro;
    ctx.openbios = d.openbios;
    hle_scheduler_set_default(d.hle_scheduler);
}

}  // namespace

// With the program in /opt/game/bin and the project root at /opt/game, a relative game.toml is
// tried in the current folder, then in bin, then in /opt/game, and the search ends there.
fs::path resolve_game_config_from(const fs::path& name, const fs::path& base_dir) {
    if (name.empty()) return {};
    if (entry_exists(name)) return absolute_or_same(name);
    // Joining an absolute name to a folder would discard the folder, so walking upwards could only
    // test the same path again.
    if (name.is_absolute()) return {};
    fs::path folder = absolute_or_same(base_dir);
    // The nearest project root at or above the executable's folder bounds the walk; without one
    // the walk is the executable's folder alone.
    fs::path root;
    try {
        root = find_project_root(folder / "game.toml");
    } catch (const std::exception&) {
        root = folder;
    }
    // The folder is tested before the stop condition, so the root itself is still searched.
    for (;;) {
        if (entry_exists(folder / name)) return absolute_or_same(folder / name);
        if (folder == root) break;
        fs::path parent = folder.parent_path();
        // The top of the file system is its own parent; without this check the loop would not end
        // if the root were never met.
        if (parent.empty() || parent == folder) break;
        folder = parent;
    }
    return {};
}

fs::path resolve_game_config_path(const char* name, const char* program_path) {
    if (!name || !*name) return {};
    return resolve_game_config_from(name, base_dir_resolve(program_path));
}

// The table index is the answer, so the order of kGamepadButtons is part of the contract: "Back"
// gives 4.
int gamepad_button_from_string(const std::string& name) {
    for (int i = 0; i < 21; ++i)
        if (equals_ignore_case(name, kGamepadButtons[i])) return i;
    return -1;
}

// Both names are checked before anything is written, so a bad pair leaves the existing chord
// alone. "rewind" with "back" stores 1000 + (1 << 4) = 1016 in rewind_pad.
bool direct_shortcut_apply(const std::string& name, const std::string& button) {
    int32_t* chord = nullptr;
    if (name == "rewind") chord = &frontend_settings.rewind_pad;
    else if (name == "save_state_menu") chord = &frontend_settings.save_state_menu_pad;
    else if (name == "fast_forward") chord = &frontend_settings.fast_forward_pad;
    else if (name == "fast_forward_toggle") chord = &frontend_settings.fast_forward_toggle_pad;
    const int b = gamepad_button_from_string(button);
    if (!chord || b < 0 || b >= 26) {
        std::fprintf(stderr, "tanvelisk: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     name.c_str(), button.c_str());
        return false;
    }
    *chord = 1000 + (1 << b);
    return true;
}

// Identity goes first because later helpers read it from the context. There is no rollback: if a
// step throws, what the earlier ones set stays set.
void title_config_apply(StartupContext& ctx, const GameConfig& cfg) {
    const GameDefaults& d = cfg.defaults;
    store_identity(ctx, cfg);
    apply_netplay(cfg);
    apply_discs(ctx, cfg);
    apply_runtime(ctx, cfg);
    // The seed comes before the fov scale is stored, so it cannot overwrite the value read from
    // the file.
    runtime_settings_seed(d);
    // The reader is installed before the call that depends on it.
    settings_fov_scale_reader_set(read_fov_scale);
    runtime_settings.fov_scale = settings_read_fov_scale(cfg.config_path.string().c_str());
    set_texture_window_batching(d.texture_window_batching);
    frontend_settings.low_latency_input = d.low_latency_input ? 1 : 0;
    frontend_settings.auto_skip_fmv = d.auto_skip_fmv ? 1 : 0;
    frontend_settings.fmv_skip_total_table = d.fmv_skip_total_table;
    frontend_settings.fmv_skip_movie_id = d.fmv_skip_movie_id;
    frontend_settings.fmv_skip_end_total = static_cast<uint16_t>(d.fmv_skip_end_total);
    frontend_settings.fmv_skip_no_xa = d.fmv_skip_no_xa ? 1 : 0;
    frontend_settings.fmv_skip_no_xa_hold = static_cast<int32_t>(d.fmv_skip_no_xa_hold);
    post_shader_path = d.post_shader.string();
    apply_timing(d);
    title_engine_setup(cfg);
    apply_controller(ctx, d);
    title_state.force_cpu_present = env_truth(std::getenv("PSX_GL_FORCE_CPU_PRESENT"), EnvRule::NonZero);
    apply_boot_values(ctx, d);
    apply_overlay_region(cfg);
    fill_overlay_cache_setup(ctx, cfg);
    std::printf("tanvelisk: loaded game config %s (%s, %s)\n", ctx.game_config_path.c_str(), cfg.name.c_str(),
                cfg.id.c_str());
}

bool title_config_step(StartupContext& ctx) {
    const char* program_path = ctx.argc > 0 ? ctx.argv[0] : nullptr;
    fs::path path;
    if (ctx.game_arg) {
        const fs::path given(ctx.game_arg);
        if (given.is_absolute()) {
            path = given;
        } else {
            // A relative name that is not found is kept as typed, so the load below fails and the
            // message shows the player's own words.
            path = resolve_game_config_path(ctx.game_arg, program_path);
            if (path.empty()) path = given;
        }
    } else {
        // Without an argument a missing game.toml is a normal start and returns true, unlike a
        // named file that is missing.
        path = resolve_game_config_path("game.toml", program_path);
        if (path.empty()) {
            // No game configuration: the defaults stay; the tables beside the program still load.
            xlate_init(ctx.base_dir, "");
            return true;
        }
    }
    ctx.game_config_path = path.string();
    // The global is assigned before its c_str() is handed to the frontend, which keeps only the
    // pointer.
    game_config_path = ctx.game_config_path;
    frontend_settings.game_config_path = game_config_path.c_str();
    try {
        auto cfg = std::make_shared<const GameConfig>(game_config_load(path));
        // The context shares ownership before the values are applied, so the configuration
        // outlives this function.
        ctx.game_config = cfg;
        title_config_apply(ctx, *cfg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tanvelisk: failed to load --game %s: %s\n", ctx.game_config_path.c_str(), e.what());
        return false;
    }
    // Reached only after a successful apply; a configuration without a name leaves the window's
    // game title as it was.
    if (!ctx.game_name.empty()) game_title = ctx.game_name;
    return true;
}

// Covers the four globals defined here; runtime_settings, frontend_settings and values already
// passed to setters are not touched.
void title_config_reset() {
    title_state = TitleState{};
    netplay_disc_requirement = NetplayDiscRequirement{};
    overlay_cache_setup = OverlayCacheSetup{};
    game_config_path.clear();
}
