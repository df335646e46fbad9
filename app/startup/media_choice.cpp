/*
 * Decides which mods, disc and BIOS a run uses and loads the BIOS. Three steps share the
 * StartupContext, and each answers false when start-up must end. mods_step applies the mods
 * directory and may set up the overlay store; disc_choice_step fills disc_path and commits the
 * mods against it; bios_choice_step resets the mod policies, activates the plug-ins, then picks
 * and loads the BIOS. The disc step has to precede the BIOS step, which derives the mounted path
 * from disc_path.
 */
#include "app/startup/media_choice.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "app/startup/base_dir.h"
#include "app/startup/bios_verify.h"
#include "app/startup/disc_choice.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_input.h"
#include "app/frontend/host_window.h"
#include "runtime/trace/launch_timing.h"
#include "app/frontend/netplay_admission.h"
#include "app/startup/path_cfg.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/startup.h"
#include "app/startup/startup_hooks.h"
#include "app/startup/startup_notice.h"
#include "app/startup/title_config.h"
#include "app/frontend/turbo_loads.h"
#include "mods/mod_commit.h"
#include "mods/mod_gpu_hooks.h"
#include "mods/mod_launch.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "runtime/config/game_config.h"
#include "runtime/core/bios_image.h"
#include "runtime/core/draw_distance.h"
#include "runtime/core/overclock_policy.h"
#include "runtime/core/scheduler.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gte/pgxp.h"
#include "mods/mod_policy.h"
#include "runtime/gte/widescreen_mod_policy.h"
#include "runtime/gte/widescreen_setup.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/bios_module.h"
#include "runtime/overlay/overlay_store_setup.h"
#include "runtime/savestate/netplay_offer.h"
#include "runtime/savestate/savestate_policy.h"
#include "render/passes/render_pass_run.h"
#include "runtime/translate/xlate_setup.h"

namespace fs = std::filesystem;

namespace {

const char kEmDash[] = "\xE2\x80\x94";
const char kUsualBiosName[] = "SCPH1001.BIN";

const char* program_path(const StartupContext& ctx) { return ctx.argc > 0 ? ctx.argv[0] : nullptr; }

// The error_code overload keeps the file system call from throwing; a path that cannot be examined
// counts as absent, and so does an empty one.
bool exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

std::string absolute_text(const std::string& path) {
    std::error_code ec;
    fs::path a = fs::absolute(path, ec);
    // If the path cannot be made absolute, the caller gets its own text back, not an empty string.
    return ec ? path : a.string();
}

// The overlay capture store is set up on a thread of its own, joined at once; an error it
// raised is handed back to this thread.
bool overlay_cache_join() {
    std::string error;
    bool failed = false;
    {
        PerfScope scope(LAUNCH_OVERLAY_JOIN);
        std::thread worker([&] {
            // An exception that leaves a std::thread's function ends the process through
            // std::terminate, so everything is caught here and turned into text.
            try {
                init_overlay_capture_store(overlay_cache_setup);
            } catch (const std::exception& e) {
                error = e.what();
                failed = true;
            } catch (...) {
                error = "unknown error";
                failed = true;
            }
        });
        // The join makes error and failed readable on this thread without a lock; they must not be
        // read before it.
        worker.join();
        if (!failed) scope.mark_ok();
    }
    if (failed) std::fprintf(stderr, "tanvelisk: overlay cache init failed: %s\n", error.c_str());
    return !failed;
}

// A file the player picked or configured: what the mount would open, if the identity check
// lets it through; empty otherwise.
std::string checked_disc(const std::string& path, const StartupContext& ctx) {
    // Existence and identity are tested on the path that would be mounted, which may differ from
    // the one the player picked.
    const std::string mount = choose_mount_path(path);
    if (!exists(mount)) return {};
    return disc_identity_check(mount, ctx.game_id) ? mount : std::string();
}

// Sources are tried in order: the command line, the default disc, disc.cfg, then the file prompt.
// The first image that passes its check wins, and an empty result means none was chosen.
std::string choose_disc(StartupContext& ctx) {
    const char* prog = program_path(ctx);
    if (ctx.disc_arg && *ctx.disc_arg) {
        const std::string mount = choose_mount_path(ctx.disc_arg);
        return disc_identity_check(mount, ctx.game_id) ? mount : std::string();   // no other source
    }
    // disc_choice_step accepts an empty path when there is no game config, so this return lets
    // such a run go on without a disc and without a prompt.
    if (ctx.game_config_path.empty() && ctx.default_disc_path.empty()) return {};   // a run without disc

    if (!ctx.default_disc_path.empty()) {
        std::string path = ctx.default_disc_path;
        if (path[0] != '/') {
            // A relative default is looked up first. If nothing is found, the text stays as
            // written and checked_disc decides whether it exists from the current directory.
            const fs::path found = resolve_config_path(path.c_str(), prog);
            if (!found.empty()) path = found.string();
        }
        std::string disc = checked_disc(path, ctx);
        if (!disc.empty()) return disc;
    }
    const fs::path remembered = read_path_cfg_in(ctx.base_dir, "disc.cfg");
    if (!remembered.empty()) {
        std::string disc = checked_disc(resolve_against_base(ctx.base_dir, remembered).string(), ctx);
        if (!disc.empty()) return disc;
    }
    const std::string title = "Select " + game_title + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    std::string chosen;
    // A rejected image opens the prompt again; the loop ends with an accepted one or when the
    // prompt answers false. Only a disc picked here is written to disc.cfg, as its mount path, so
    // a disc given on the command line does not replace the remembered one.
    while (open_file_prompt(title, "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)", chosen, "--disc")) {
        const std::string mount = choose_mount_path(absolute_text(chosen));
        if (disc_identity_check(mount, ctx.game_id)) {
            write_path_cfg_in(ctx.base_dir, "disc.cfg", mount);
            return mount;
        }
    }
    return {};
}

bool commit_mods(StartupContext& ctx) {
    PerfScope scope(LAUNCH_RUNTIME_COMMIT);
    std::string error;
    if (ctx.netplay.enabled) {
        const TitleNetplayProfile* profile = title_profile_get();
        const NetplaySessionOffer* offer = netplay_session_offer();
        // True when the session settles a mod plan with the peer: with a title profile this
        // depends on its settings package, otherwise on the game config's content_negotiation. It
        // picks the wording of the error below and, without a profile, the branch as well.
        const bool plan = profile ? profile->settings_package != nullptr
                                  : ctx.game_config && ctx.game_config->content_negotiation;
        bool ok;
        if (profile) {
            // If the mode from the offer is not accepted, mode 0 is selected instead, so the
            // session is verified with a mode set either way.
            if (!title_profile_select_mode(netplay_offer_title_mode(*offer))) title_profile_select_mode(0);
            ok = title_profile_verify_session(ctx.disc_path, &error);
        } else if (plan) {
            // With an offer present the plan is resolved from it; without one, this side computes
            // its fingerprint from the disc.
            ok = offer->offer_present ? netplay_mod_plan_resolve(ctx.disc_path, &error)
                                      : mod_lan_fingerprint(ctx.disc_path, &error);
        } else {
            ok = netplay_own_view_mods(ctx.disc_path, &error);
        }
        if (!ok) {
            // Both format strings take exactly one %s, so the single argument fits whichever is
            // chosen.
            std::fprintf(stderr, plan ? "tanvelisk: cannot apply netplay mods: %s\n"
                                      : "tanvelisk: cannot clear mods for netplay: %s\n",
                         error.c_str());
            return false;
        }
    } else if (!mod_launch_commit(ctx.disc_path, &error, true)) {
        std::fprintf(stderr, "tanvelisk: cannot launch with selected mods: %s\n", error.c_str());
        return false;
    }
    // Reached only on success; the failing paths return first and leave the timing scope unmarked.
    scope.mark_ok();
    return true;
}

// Every policy a mod may have set goes back to its default before the plug-ins are activated,
// so that they start from a clean state; then what they chose is taken over.
void reset_policies_and_activate(StartupContext& ctx) {
    mod_controller_sources_clear();
    mod_pad_transforms_clear();
    const RuntimeSettings& rs = runtime_settings;
    // The plug-ins' policy starts from this run's settings. The interpolation rate is raised to at
    // least 0 before the unsigned cast, since -1 would otherwise become 4294967295.
    mod_policy_configure(ModPolicyStartup{rs.vsync, uint32_t(rs.renderer), rs.frame_interpolation,
                                          uint32_t(rs.frame_interpolation_fps > 0 ? rs.frame_interpolation_fps : 0),
                                          uint32_t(frontend_settings.auto_skip_fmv != 0), pacing_frame_ms,
                                          guest_frame_ms, title_state.native_wide ? 1u : 0u, rs.fov_scale,
                                          title_state.local_viewport, title_state.local_viewport_projection,
                                          title_state.sprite_anchor_addr, title_state.hud_squash ? 1u : 0u});
    mod_policies_reset();
    mod_texture_override_set(false);
    texture_bank_provider_set(nullptr);
    rewind_set_title_blocked(false);
    savestate_block(false);
    FrontendSettings& f = frontend_settings;
    turbo_loads_enabled = 0;   // no load acceleration, the usual 6 release frames
    turbo_audio_sink_enabled = title_state.turbo_audio_sink ? 1 : 0;   // back to the game.toml request
    f.turbo_speed = 0;
    f.turbo_tail_frames = 6;
    mod_internal_resolution_clear();
    local_mouse_policy_reset();
    // A negative override means that no mod chose a filter, and the player's setting is used.
    const int32_t mod_filter = mod_texture_filter_override();
    renderer_set_texture_filter(mod_filter >= 0 ? mod_filter : runtime_settings.texture_filtering);
    f.adaptive_aspect = 0;
    f.adaptive_max_w = 16;
    f.adaptive_max_h = 9;
    // Without a game config the comparison is never made, and proportional sizing is off.
    ws_set_auto_ui_proportional(ctx.game_config && ctx.game_config->auto_ui_size == 1);
    ws_set_game_mode_callback(nullptr);
    ws_set_native_43_callback(nullptr);
    gpu_set_projection_correction(0);
    ws_set_view_callback(nullptr);
    mod_widescreen_scroll_set(false);
    draw_distance_set_enabled(false);
    overclock_set_override(false);
    bezel_path.clear();
    pgxp_clear_mod_options();
    render_pass_reset();
    const bool netplay = ctx.netplay.enabled;
    ws_set_pass_only(netplay && mod_plans_active());
    // The turning point of this function: resets belong above this call, because one placed below
    // it would wipe what a plug-in has just chosen. The code after it reads those choices.
    mod_plugins_activate();
    apply_mod_display_aspect(netplay);
    // The settings' own aspect was clamped to 4:3 (widescreen is mod-owned); a mod's aspect takes
    // its place, so the video options hand it to the renderer and report it.
    if (mod_policy.aspect_num * 3 != mod_policy.aspect_den * 4) {
        // Cross-multiplying compares the ratios without division: 16:9 gives 48 against 36 and is
        // taken over, while 8:6 gives 24 on both sides and counts as 4:3.
        runtime_settings.aspect_num = int32_t(mod_policy.aspect_num);
        runtime_settings.aspect_den = int32_t(mod_policy.aspect_den);
    }

    for (int p = 0; p < 2; ++p) {
        // -1 means that no mod chose a mode for this pad, and the mode already in the context
        // stays.
        const int mode = mod_selected_controller_mode(p);
        if (mode != -1) ctx.pad_mode[p] = mode;
    }
    int release_frames = 6;
    // A negative answer means that no mod asked, 0 is uncapped, and a positive one is the speed
    // factor. The audio sink is switched on for factors above 1; for 0 and 1 it keeps the title's
    // request set above.
    const int m = mod_load_acceleration(&release_frames);
    if (m >= 0) {
        turbo_loads_enabled = 1;
        if (m > 1) turbo_audio_sink_enabled = 1;
        f.turbo_speed = m;
        f.turbo_tail_frames = release_frames;
    }
    if (m > 0) std::printf("tanvelisk: mod selected %dx load acceleration (%d release frames)\n", m, release_frames);
    else if (m == 0) std::printf("tanvelisk: mod selected uncapped load acceleration (%d release frames)\n", release_frames);

    xlate_set_language(ctx.language);

    // Command-line choices are applied after the plug-ins have run, so they win over a mod and
    // over the settings.
    if (ctx.renderer_arg >= 0) runtime_settings.renderer = ctx.renderer_arg;
    if (ctx.window_title_arg) ctx.window_title = ctx.window_title_arg;
    if (ctx.memcard_dir_arg) {
        const std::string arg = ctx.memcard_dir_arg;
        // A relative directory is placed under the base directory and then tidied as text, without
        // touching the disk: "a/../cards" becomes "cards" under the base. Both card paths are
        // cleared so that no earlier file choice outlives the new directory.
        const fs::path dir = arg[0] == '/' ? fs::path(arg) : fs::path(ctx.base_dir) / arg;
        ctx.memcard_dir = dir.lexically_normal().string();
        ctx.card_path[0].clear();
        ctx.card_path[1].clear();
    }
}

// The build's own BIOS image beside the executable, when it is there and is the image the
// built-in backend was made from.
std::string build_own_bios(const StartupContext& ctx, const BiosBackend* builtin) {
    // The tests run from left to right, so the backend is activated only once the file exists and
    // was identified as this very backend. Any failure ends in the notice and an empty path.
    const fs::path path = resolve_bios_path(build_bios_path.c_str(), program_path(ctx));
    if (builtin && exists(path.string()) && identify_bios_image(path.string(), nullptr, nullptr) == builtin &&
        bios_backend_activate(builtin))
        return path.string();
    const char* name = builtin && builtin->descriptor->image_id ? builtin->descriptor->image_id : "(none)";
    startup_notice(StartupNoticeKind::warning, "Bundled BIOS Missing",
                   std::string("This build ships its own BIOS (") + name +
                       "), but the bundled image is missing or does not match.\n\nExpected next to the executable:\n" +
                       (build_bios_path.empty() ? "(default path)" : build_bios_path) + "\n\nReinstall or rebuild.");
    return {};
}

// The two-step first-run prompt, step 1: the BIOS.
std::string prompt_for_bios(const StartupContext& ctx) {
    const std::string accepted = describe_accepted_bios();
    startup_notice(StartupNoticeKind::information, game_title + " " + kEmDash + " PlayStation BIOS needed",
                   game_title + " requires a PlayStation BIOS.\n\nStep 1 of 2 " + kEmDash +
                       " PlayStation BIOS\n\nIn the next window, select your PlayStation BIOS dump. This build "
                       "requires the exact image it was compiled from: " +
                       accepted + ". Usually named " + kUsualBiosName +
                       " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This "
                       "is NOT the game disc " + kEmDash + " that is asked for next.)");
    // The list of accepted images goes in parentheses, unless the text is already a note in
    // parentheses of its own ("(this build ships its own BIOS)").
    const std::string in_brackets = !accepted.empty() && accepted.front() == '(' ? accepted : "(" + accepted + ")";
    const std::string title = game_title + " " + kEmDash + " Step 1 of 2: select PlayStation BIOS " + in_brackets;
    std::string chosen;
    // An image that fails verification opens the prompt again, and a prompt that answers false
    // ends the search with an empty path. The accepted path is stored absolute, so the next start
    // finds it from any working directory.
    while (open_file_prompt(title, "PlayStation BIOS (*.bin)", chosen, "--bios")) {
        const std::string path = absolute_text(chosen);
        if (verify_bios_image(path)) {
            write_path_cfg_in(ctx.base_dir, "bios.cfg", path);
            return path;
        }
    }
    return {};
}

}  // namespace

bool mods_step(StartupContext& ctx) {
    std::string error;
    const std::string mods_dir = (fs::path(ctx.base_dir) / "mods").string();
    // Unavailable mods cost a line, not the run. A failed overlay store, in contrast, makes this
    // step answer false.
    if (!mods_apply_at_launch(mods_dir, ctx.game_id, ctx.entry_pc, ctx.exe_path, &error))
        std::fprintf(stderr, "tanvelisk: mods unavailable: %s\n", error.c_str());
    if (overlay_cache_setup.filled && overlay_cache_setup.overlay_cache) return overlay_cache_join();
    return true;
}

bool disc_choice_step(StartupContext& ctx) {
    ctx.disc_path = choose_disc(ctx);
    // An empty disc path is an error only with a game config; otherwise the run goes on without a
    // disc.
    if (!ctx.game_config_path.empty() && ctx.disc_path.empty()) {
        std::fprintf(stderr, "tanvelisk: no disc image selected; exiting.\n");
        return false;
    }
    // The commit comes after the choice because it works on ctx.disc_path.
    return commit_mods(ctx);
}

void choose_bios(StartupContext& ctx) {
    const char* prog = program_path(ctx);
    const BiosBackend* builtin = bios_backend_first_with_code();
    base_dir_utf8 = ctx.base_dir;
    bool ready = false;
    // ready stays false while a registered backend lacks code. Otherwise an empty base directory
    // is enough, or bios_backend_ensure has to answer 0.
    if (!bios_backend_any_without_code()) ready = base_dir_utf8.empty() || bios_backend_ensure(base_dir_utf8) == 0;

    std::string candidate;
    // The candidate stays empty here, which leads to build_own_bios further down. When openbios is
    // asked for but not ready, a named or remembered file is tried first, and the build's own
    // image is used if that file is missing or rejected.
    if (ctx.openbios && ready) {
        // the build's own image, below
    } else if (ctx.bios_arg_given && ctx.bios_arg && *ctx.bios_arg) {
        candidate = resolve_bios_path(ctx.bios_arg, prog).string();
    } else {
        const fs::path remembered = read_path_cfg_in(ctx.base_dir, "bios.cfg");
        // A remembered file that has since disappeared leaves the candidate empty, so the player
        // is prompted again rather than shown an error.
        if (exists(remembered.string())) candidate = remembered.string();
    }

    ctx.bios_path.clear();
    if (exists(candidate)) {
        // A file that exists but fails verification does not lead to the prompt: without openbios
        // the path stays empty, and bios_choice_step ends the start with its message.
        if (verify_bios_image(candidate)) ctx.bios_path = absolute_text(candidate);
        else if (ctx.openbios) ctx.bios_path = build_own_bios(ctx, builtin);
    } else if (ctx.openbios) {
        ctx.bios_path = build_own_bios(ctx, builtin);
    } else {
        // A file the player named that is not there is said so before the first-run prompt,
        // which otherwise reads as if no BIOS had been given at all.
        if (!candidate.empty() && ctx.bios_arg_given)
            std::fprintf(stderr, "tanvelisk: BIOS file %s does not exist\n", candidate.c_str());
        ctx.bios_path = prompt_for_bios(ctx);
    }
}

bool load_chosen_bios(StartupContext& ctx) {
    ctx.disc_mount_path = mounted_disc_path(ctx.disc_path);
    std::printf("tanvelisk runtime: loading BIOS from %s%s\n", ctx.bios_path.c_str(), "");
    std::fflush(stdout);
    // Scheduler and frontend state are cleared before the image is loaded, so the run does not
    // begin with leftovers.
    scheduler_reset();
    reset_frontend_run_state();
    // Checked here for every source, since a path from build_own_bios was identified and activated
    // but has not passed through verify_bios_image.
    if (!verify_bios_image(ctx.bios_path)) {
        std::fprintf(stderr, "tanvelisk: BIOS activate failed for %s%s\n", ctx.bios_path.c_str(), "");
        return false;
    }
    load_bios_image(ctx.bios_path.c_str());
    return true;
}

bool bios_choice_step(StartupContext& ctx) {
    // The plug-ins are activated before the BIOS is chosen and loaded, so their choices are in
    // place by then. This call also settles the window title, renderer and memory card directory
    // in the context and settings.
    reset_policies_and_activate(ctx);
    choose_bios(ctx);
    if (ctx.bios_path.empty()) {
        std::fprintf(stderr, "tanvelisk: no BIOS selected; exiting.\n");
        return false;
    }
    return load_chosen_bios(ctx);
}
