#include "app/startup_steps.h"

#include <cstdio>

#include "app/host_frame.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

// A step whose part of start-up is not built yet: it says so and start-up ends there, rather
// than running the guest half set up.
bool unavailable(const char* what) {
    std::fprintf(stderr, "tanvelisk: %s is not available in this build yet; start-up stops here\n", what);
    return false;
}

bool title_config_unavailable(StartupContext&) { return unavailable("the title configuration (game.toml)"); }
bool player_settings_unavailable(StartupContext&) { return unavailable("the player settings (settings.toml)"); }
bool mods_unavailable(StartupContext&) { return unavailable("the mod set-up"); }
bool disc_choice_unavailable(StartupContext&) { return unavailable("the disc choice"); }
bool bios_choice_unavailable(StartupContext&) { return unavailable("the BIOS choice and load"); }
bool video_options_unavailable(StartupContext&) { return unavailable("the renderer and video options"); }
bool devices_unavailable(StartupContext&) { return unavailable("the device bring-up"); }
bool host_bringup_unavailable(StartupContext&) { return unavailable("the window, audio and controller bring-up"); }
// The GPU calls the host frame from every VBlank from now on.
bool register_host_frame(StartupContext&) {
    gpu_set_present_callback(host_vblank_frame);
    return true;
}
bool netplay_unavailable(StartupContext&) { return unavailable("the netplay start"); }
bool guest_start_unavailable(StartupContext&) { return unavailable("the guest start"); }
void host_shutdown_nothing(StartupContext&) {}   // nothing on the host side was brought up

const StartupSteps kDefaultSteps = {
    title_config_unavailable,
    player_settings_unavailable,
    mods_unavailable,
    disc_choice_unavailable,
    bios_choice_unavailable,
    video_options_unavailable,
    devices_unavailable,
    host_bringup_unavailable,
    register_host_frame,
    netplay_unavailable,
    guest_start_unavailable,
    host_shutdown_nothing,
};

}  // namespace

StartupSteps startup_steps = kDefaultSteps;

void startup_steps_default() { startup_steps = kDefaultSteps; }
