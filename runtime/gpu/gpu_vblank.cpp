// VBlank and present hand-off: the one place where the emulated machine gives control to the
// host's frame loop.
#include "runtime/gpu/gpu_vblank.h"

#include "diagnostics/gpu_timeline.h"
#include "mods/mod_gpu_hooks.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/irq_check_pc.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/sio_card_busy.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/rollback_core.h"

// Steps the GPU once per field and decides when the host's present callback runs: directly from
// gpu_vblank, or during netplay later from gpu_present_pending_run. Between the two,
// present_request holds the queued present and present_busy blocks re-entry. Draw-offset
// statistics gather in the cur_ values and are published to the doff_ globals at VBlank.
int32_t doff_min = 0x7FFFFFFF;
int32_t doff_max = int32_t(0x80000001);
uint32_t doff_cnt = 0;

namespace {

PresentCallback present_callback = nullptr;
uint8_t present_request = 0;
uint8_t present_busy = 0;

// The extremes are reversed so that the first offset replaces both: a first y of 5 makes minimum
// and maximum 5.
int32_t cur_doff_min = 0x7FFFFFFF;
int32_t cur_doff_max = int32_t(0x80000001);
uint32_t cur_doff_cnt = 0;
int32_t kept_doff_min = 0, kept_doff_max = 0;
uint32_t kept_doff_cnt = 0;

// Guest positions at which a deferred present must wait during netplay (the game is between
// the halves of a state update there).
bool present_unsafe_pc(uint32_t pc) { return pc == 0x8006CD54 || pc == 0x800768C8; }

}  // namespace

void gpu_note_draw_offset_y(int32_t y) {
    if (y < cur_doff_min) cur_doff_min = y;
    if (y > cur_doff_max) cur_doff_max = y;
    cur_doff_cnt++;
}

void gpu_vblank_checkpoint_save() {
    kept_doff_min = cur_doff_min;
    kept_doff_max = cur_doff_max;
    kept_doff_cnt = cur_doff_cnt;
}

void gpu_vblank_checkpoint_restore() {
    cur_doff_min = kept_doff_min;
    cur_doff_max = kept_doff_max;
    cur_doff_cnt = kept_doff_cnt;
}

void gpu_vblank() {
    gpu.lcf ^= 1;
    gpu_timeline_push(1, gpu.lcf, 0);
    // Uses lcf after the toggle: when it has just become 1, the field is 0. Without interlace the
    // field keeps its last value.
    if (gpu.vertical_interlace) gpu.interlace_field = (gpu.lcf ^ 1) & 1;
    // A field without E5 commands leaves the published statistics untouched.
    if (cur_doff_cnt != 0) {
        doff_min = cur_doff_min;
        doff_max = cur_doff_max;
        doff_cnt = cur_doff_cnt;
    }
    cur_doff_min = 0x7FFFFFFF;
    cur_doff_max = int32_t(0x80000001);
    cur_doff_cnt = 0;
    gpu_split_vblank();
    gpustat_read_count = 0;
    mod_plugins_frame();
    irq_raise(IRQ_VBLANK, 0);
    if (!present_callback) return;
    // Only queues the present. Further VBlanks before it runs collapse into the same request.
    if (netplay_active()) {
        if (present_request == 0) present_request = 1;
        return;
    }
    present_callback();
}

void gpu_set_present_callback(PresentCallback callback) { present_callback = callback; }
PresentCallback gpu_present_callback() { return present_callback; }

void gpu_present_pending_run() {
    // The busy test makes a nested call from inside the callback return at once.
    if (present_busy || !(present_request & 1) || in_exception()) return;
    if (netplay_active()) {
        if (sio_card_busy()) return;
        uint32_t pc = pc_hint_get();
        // A position of 0 counts as unknown, so the next source is asked; the request stays queued
        // when the wait applies.
        if (pc == 0) pc = irq_check_pc_get();
        if (present_unsafe_pc(pc)) return;
        if (pc == 0 && present_unsafe_pc(rb_sticky_pc())) return;
    }
    present_busy = 1;
    if (present_request == 1) {
        // The callback may queue another present; run it again until it stops asking.
        do {
            // Cleared before the call so that a request made by the callback survives and repeats
            // the loop. Without a callback the request is dropped.
            present_request = 0;
            if (!present_callback) break;
            present_callback();
        } while (present_request == 1 && present_callback);
    }
    present_busy = 0;
}

void gpu_clear_present_request() {
    present_request = 0;
    present_busy = 0;
}

void gpu_clear_present_busy() { present_busy = 0; }

void gpu_request_present() {
    // Leaves a request that is already pending as it is.
    if (present_request == 0) present_request = 1;
}

uint8_t gpu_present_requested() { return present_request; }

int32_t gpu_gl_backend_ready() { return renderer_active_type() == 1 && gl_backend_ready() ? 1 : 0; }

void gpu_vblank_reset() {
    // The callback is removed too, so it must be installed again before anything is presented.
    present_callback = nullptr;
    present_request = present_busy = 0;
    cur_doff_min = doff_min = 0x7FFFFFFF;
    cur_doff_max = doff_max = int32_t(0x80000001);
    cur_doff_cnt = doff_cnt = 0;
}
