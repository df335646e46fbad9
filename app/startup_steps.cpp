#include "app/startup_steps.h"

#include "app/device_bringup.h"
#include "app/guest_start.h"
#include "app/host_bringup.h"
#include "app/host_frame.h"
#include "app/host_shutdown.h"
#include "app/media_choice.h"
#include "app/player_settings.h"
#include "app/startup.h"
#include "app/title_config.h"
#include "app/video_options.h"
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
