/*
 * Two reset sequences for the moment after guest state has been replaced, one for a save-state
 * load and one for the rollback self-check. Both request an audio reset, clear the 24-bit settle
 * state, adjust the FMV tracker and end by restaging VRAM and then invalidating the present.
 */
#include "app/frontend/state_load_resync.h"

#include "app/frontend/frame_present.h"
#include "app/frontend/frame_reports.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_input.h"
#include "app/frontend/post_load_probe.h"
#include "mods/mod_plan_patches.h"
#include "render/gl/frontend_gl_seams.h"
#include "render/present/presentation.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/audio_out.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu_ports.h"

namespace {
// host_frame_choose_transition keeps the larger weight, so 2.0 outranks the 1.0 of a window resize
// and yields to the 5.0 of a game entry.
constexpr double kLoadTransitionWeight = 2.0;
}

void frontend_on_state_loaded() {
    gte_capture_reset();
    mouse_policy_release();
    mod_plan_reapply_after_load();
    host_frame_savestate_loaded(kLoadTransitionWeight);
    present_state_loaded();
    frontend_pacer.deadline = 0;
    fps_telemetry_restart();
    audio_reset_request = true;
    gpu_display24_settle_clear();
    // A load into a running movie does not blank its first frames.
    fmv_tracker_set(0, false, gpu_display_is_24bit() != 0);
    restage_vram_after_savestate();
    invalidate_present();
    post_load_probe_on_load();
}

void present_resync_after_restore() {
    const bool d24 = gpu_display_is_24bit() != 0;
    const bool fmv = d24 || mdec_active_within(8) || cdrom_media_busy();
    audio_reset_request = true;
    gpu_display24_settle_clear();
    int counter = 0;
    bool armed = false, prev = false;
    fmv_tracker_get(&counter, &armed, &prev);
    // Zeroes just the counter; both flags go back as they were read.
    fmv_tracker_set(0, armed, prev);
    if (fmv || cdrom_xa_stream_active()) {
        // Replaces the values written above: with an XA stream alone the tracker ends as (0,
        // false, false).
        fmv_tracker_set(0, false, d24 || mdec_active_within(8));
        present_force_refresh();
    }
    restage_vram_after_savestate();
    invalidate_present();
}
