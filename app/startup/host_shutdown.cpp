/*
 * Stops the host services in one fixed sequence, guarded by a flag so that several exit paths can
 * call it and the work still happens once.
 */
#include "app/startup/host_shutdown.h"

#include "app/frontend/host_input.h"
#include "app/frontend/controller_source.h"
#include "app/frontend/host_input.h"
#include "app/frontend/host_keymap.h"
#include "app/frontend/pad_mapping.h"
#include "diagnostics/server/debug_server.h"
#include "runtime/devices/audio_out.h"
#include "runtime/devices/memcard.h"
#include "runtime/overlay/autocompile_status.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/savestate/launch_seams.h"

namespace {
bool done = false;
}

void shutdown_host_services() {
    if (done) return;
    // Set before the work starts, so a call made from inside one of the steps below returns at
    // once instead of running the sequence again.
    done = true;
    local_mouse_policy_reset();
    netplay_shutdown();
    rewind_shutdown();
    memcard_flush_all();
    autocompile_shutdown();
    capture_writer_shutdown();
    capture_queue_for_shutdown();
    overlay_capture_flush();
    host_audio_shutdown();   // clears and closes the stream, frees the resampler
    close_player_gamepads();
    debug_server_stop();
}

bool host_services_shut_down() { return done; }
void host_shutdown_reset() { done = false; }
