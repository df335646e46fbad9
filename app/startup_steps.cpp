#include "app/startup_steps.h"

#include <cstdio>

#include "app/host_frame.h"
#include "app/media_choice.h"
#include "app/player_settings.h"
#include "app/startup.h"
#include "app/title_config.h"
#include "app/video_options.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

// A step whose part of start-up is not built yet: it says so and start-up ends there, rather
// than running the guest half set up.
bool unavailable(const char* what) {
    std::fprintf(stderr, "tanvelisk: %s is not available in this build yet; start-up stops here\n", what);
    return false;
}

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
    title_config_step,
    player_settings_step,
    mods_step,
    disc_choice_step,
    bios_choice_step,
    video_options_step,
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
