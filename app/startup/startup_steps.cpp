#include "app/startup/startup_steps.h"

#include "app/startup/device_bringup.h"
#include "app/startup/guest_start.h"
#include "app/startup/host_bringup.h"
#include "app/frontend/host_frame.h"
#include "app/startup/host_shutdown.h"
#include "app/startup/media_choice.h"
#include "app/startup/player_settings.h"
#include "app/startup/startup.h"
#include "app/startup/title_config.h"
#include "app/startup/video_options.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

// The GPU calls the host frame from every VBlank from now on.
bool register_host_frame(StartupContext&) {
    gpu_set_present_callback(host_vblank_frame);
    return true;
}

// After the run loop returned: the host services, then the OpenGL context, windows and SDL.
void shut_down_host(StartupContext&) {
    shutdown_host_services();
    host_release_window_side();
}

const StartupSteps kDefaultSteps = {
    title_config_step,
    player_settings_step,
    mods_step,
    disc_choice_step,
    bios_choice_step,
    video_options_step,
    devices_step,
    host_bringup_step,
    register_host_frame,
    netplay_step,
    guest_start_step,
    shut_down_host,
};

}  // namespace

StartupSteps startup_steps = kDefaultSteps;

void startup_steps_default() { startup_steps = kDefaultSteps; }
