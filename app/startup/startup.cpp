#include "app/startup/startup.h"

#include "app/startup/base_dir.h"
#include "app/startup/command_line.h"
#include "app/startup/exit_trace.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/frontend_window.h"
#include "app/startup/launcher_lines.h"
#include "app/startup/port_ini.h"
#include "app/startup/render_mod_wiring.h"
#include "app/frontend/present_shot.h"
#include "app/startup/runtime_settings.h"
#include "app/frontend/savestate_notices.h"
#include "app/startup/startup_steps.h"
#include "app/startup/title_config.h"
#include "app/startup/video_options.h"
#include "diagnostics/crash_handlers.h"
#include "diagnostics/runtime_hooks.h"
#include "diagnostics/server/debug_server.h"
#include "runtime/trace/fatal.h"
#include "runtime/trace/present_image_ring.h"
#include "mods/mod_attach.h"
#include "platform/env.h"
#include "render/passes/render_pass_check.h"
#include "render/runtime_hooks.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/slice_diag.h"
#include "runtime/devices/audio_out.h"

#include <cstdio>
#include <cstdlib>

const char* const supported_game_name = "Tanvelisk";

bool headless = false;
bool headless_opengl = false;
bool hidden_window = false;

std::string game_title = "Tanvelisk";
std::string build_bios_path = "bios/openbios.bin";
std::string post_shader_path;
std::string bezel_path;
std::string base_dir_utf8;
std::string netplay_disc_fingerprint;
std::unordered_map<std::string, std::string> disc_game_ids;
std::unordered_map<std::string, std::string> disc_netplay_fingerprints;

void main_static_init() {
    headless = false;
    headless_opengl = false;
    hidden_window = false;
    game_title = "Tanvelisk";
    build_bios_path = "bios/openbios.bin";
    post_shader_path.clear();
    bezel_path.clear();
    base_dir_utf8.clear();
    netplay_disc_fingerprint.clear();
    disc_game_ids.clear();
    disc_netplay_fingerprints.clear();
    render_mod_wiring_install();
    g_port_ini = PortIni{};
    runtime_settings_reset();
    title_config_reset();
    video_options_reset();
    frontend_settings = frontend_settings_default();
    frontend_settings.rewind_pad = 1272;
    frontend_settings.save_state_menu_pad = 2040;
    frontend_settings.fast_forward_pad = 1528;
    frontend_settings.fast_forward_toggle_pad = 0;
}

namespace {

const char* const kExitTraceFile = "psx_cps_exit_trace.json";

// Both streams are line-buffered from step 2 on, so the launcher sees each line as it is printed.
char stdout_buffer[512];
char stderr_buffer[512];

// The single clean-up path of every start-up failure: the failing step has printed its
// message; the host side is left as it is (the process is about to end).
int startup_failed(StartupContext& ctx) {
    ctx.exit_status = 1;
    // An open audio stream is closed first, so that no audio callback runs during the exit
    // handlers.
    if (host_audio_device != 0) host_audio_shutdown();
    return 1;
}

// The debug command server runs only when asked for on the command line, once the devices its
// commands inspect are up.
bool start_debug_server_if_asked(StartupContext& ctx) {
    // The present-image thumbnails serve the debug client only: without one, the presenter
    // reads nothing back from the GPU and the ring's memory is never allocated.
    present_image_ring_set_unread(ctx.debug_port_given ? 0 : 1);
    if (!ctx.debug_port_given) return true;
    frontend_register_debug_services();
    debug_server_start(ctx.debug_port);
    return true;
}

// Everything after the guest run loop returned.
int finish_after_run(StartupContext& ctx) {
    if (env_truth(std::getenv("PSX_EXIT_HALT"), EnvRule::NonZero)) {
        write_exit_trace(kExitTraceFile, g_cpu);
        fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    }
    report_run_end();
    startup_steps.host_shutdown(ctx);
    debug_server_stop();   // already stopped by the host services; kept for replaced shutdowns
    return ctx.exit_status;
}

}  // namespace

int program_main(int argc, char** argv) {
    main_static_init();
    run_end_reset();
    savestate_frontend_attach();
    diagnostics_attach_runtime_hooks();
    render_pass_attach_bus_hooks();
    mods_runtime_attach();
    render_attach_runtime_hooks();
    StartupContext ctx;
    ctx.argc = argc;
    ctx.argv = argv;
    ctx.window_title = supported_game_name;
    const char* program_path = argc > 0 ? argv[0] : nullptr;

    // 1. Launcher identity lines and probes, base directory, port ini.
    print_build_line(stdout);
    if (has_argument(argc, argv, "--velmora-runtime-info")) {
        std::fflush(stdout);
        return 0;
    }
    std::printf("PS1_PGXP_HOOKS:1\n");
    std::fflush(stdout);
    ctx.base_dir = base_dir_resolve(program_path).string();
    present_shot_set_base_dir(ctx.base_dir);
    port_ini_load(g_port_ini, (std::filesystem::path(ctx.base_dir) / "velmora-port.ini").string());
    export_port_settings_env();
    std::printf("PS1_NATIVE_SETTINGS:1\n");
    if (has_argument(argc, argv, "--velmora-settings-info")) {
        print_settings_probe(stdout);
        std::fflush(stdout);
        return 0;
    }

    // 2. Line buffering and the start lines on stderr.
    std::fflush(stdout);
    std::fflush(stderr);
    std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    std::setvbuf(stderr, stderr_buffer, _IOLBF, sizeof stderr_buffer);
    std::fprintf(stderr, "tanvelisk: main() entered\n");
    std::fprintf(stderr, "tanvelisk: execution=%s identity=%s\n", "ENHANCED", execution_identity);
    std::fflush(stderr);

    // 3. The plug-in audit (before the crash handlers).
    if (has_argument(argc, argv, "--audit-mod-plugins")) return run_plugin_audit(argc, argv, stdout);

    // 4-6. Crash handlers, netplay defaults, the command line.
    install_crash_handlers();
    netplay_config_defaults(&ctx.netplay);
    netplay_config_from_env(&ctx.netplay);
    parse_command_line(ctx);

    // 7-17. Configuration, disc and BIOS, devices, host, guest start. The guest start returns
    // when the run loop does.
    const StartupStep steps[] = {
        startup_steps.title_config,  startup_steps.player_settings, startup_steps.mods,
        startup_steps.disc_choice,   startup_steps.bios_choice,     startup_steps.video_options,
        startup_steps.devices,       start_debug_server_if_asked,   startup_steps.host_bringup,
        startup_steps.host_callback,
        startup_steps.netplay,       startup_steps.guest_start,
    };
    for (StartupStep step : steps)
        if (!step(ctx)) return startup_failed(ctx);

    // 18. Exit trace, the completion lines and the host shutdown.
    return finish_after_run(ctx);
}
