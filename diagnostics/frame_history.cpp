/*
 * Once per host frame, copies the guest's state into fixed rings that the debug commands read back
 * by frame or slot number. All state sits in one static struct: the frame history, the display
 * ring and the fingerprint ring each reuse their oldest slot, and the records carry their frame
 * number so that a reader can tell whose data a slot holds. frame_capture_step does the writing
 * and returns early until frame_history_allocate has run and a CPU is registered. Movie-quiet mode
 * skips the copying but still advances the write count.
 */
#include "diagnostics/frame_history.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/diag_context.h"
#include "platform/env.h"
#include "render/threaded/gl_threaded.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/pad.h"
#include "runtime/devices/sio.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/trace/gpu_timeline.h"

namespace {

struct Snapshot {
    uint32_t address;
    bool enabled;
};

struct FrameCapture {
    FrameHistoryRecord* history;   // FRAME_HISTORY_SIZE records, allocated by the server's start
    uint64_t write_count;
    Snapshot snapshots[4];
    DisplayRingSlot display[DISPLAY_RING_SLOTS];
    uint16_t* display_images;      // 64 MiB, on the first capture that needs it
    bool display_frozen;
    FingerprintRecord fingerprints[FINGERPRINT_RING_SIZE];
    uint64_t hash[9];
    uint32_t fp_index;
    uint64_t fp_count;
    bool fp_reset_requested;
    bool fmv_quiet;
};
FrameCapture cap{};

// Its constructor runs during static initialisation, after cap above it in this file, so
// fingerprints captured before any reset already carry the seeds.
struct HashSeeder {
    HashSeeder();
} hash_seeder;

EnvSwitch display_ring_switch{"PSX_DISPLAY_RING", EnvRule::DefaultOn};
EnvSwitch fmv_quiet_switch{"PSX_DEBUG_FMV_QUIET", EnvRule::DefaultOn};

void seed_hashes() {
    std::memset(cap.hash, 0, sizeof cap.hash);
    cap.hash[0] = cap.hash[1] = cap.hash[4] = cap.hash[6] = FINGERPRINT_SEED;   // wr, pc, mmio, sp
}

HashSeeder::HashSeeder() { seed_hashes(); }

// Clears the whole record first, because slots are reused: a RAM window that is now off must not
// show bytes from 36,000 frames ago. The window's address is stored even when it is disabled; its
// 128 bytes then stay zero.
void fill_history(FrameHistoryRecord& r, const CpuContext& cpu, const DisplayGeometry& g) {
    std::memset(&r, 0, sizeof r);
    r.frame = uint32_t(cur_frame);
    r.verify = -1;
    std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
    r.hi = cpu.hi;
    r.lo = cpu.lo;
    r.sr = cpu.cop0[COP0_SR];
    r.cause = cpu.cop0[COP0_CAUSE];
    r.epc = cpu.cop0[COP0_EPC];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    r.disp_x = uint16_t(g.display_x);
    r.disp_y = uint16_t(g.display_y);
    r.disp_w = uint16_t(g.width);
    r.disp_h = uint16_t(g.height);
    r.disp_off = g.disabled ? 1 : 0;
    r.pad = pad_buttons_port0();
    r.sio_stat = sio_get_stat();
    r.sio_ctrl = sio_get_ctrl();
    r.total_dispatches = cur_frame;
    std::strcpy(r.last_func, "(no tracking)");
    for (int i = 0; i < 4; ++i) {
        const Snapshot& s = cap.snapshots[i];
        r.snapshot_addr[i] = s.address;
        if (!s.enabled || s.address == 0 || !cpu.read8) continue;
        for (uint32_t k = 0; k < 128; ++k) r.snapshots[i][k] = cpu.read8(s.address + k);
    }
}

void capture_display() {
    if (!cap.display_images) {
        cap.display_images = static_cast<uint16_t*>(std::calloc(DISPLAY_RING_SLOTS, DISPLAY_RING_IMAGE_BYTES));
        if (!cap.display_images) return;   // tried again next frame
        for (uint32_t i = 0; i < DISPLAY_RING_SLOTS; ++i)
            cap.display[i].image = cap.display_images + size_t(i) * (DISPLAY_RING_IMAGE_BYTES / 2);
    }
    // The mask works as a modulo because the slot count is a power of two: frame 130 lands in slot
    // 130 & 63 = 2.
    DisplayRingSlot& slot = cap.display[cur_frame & (DISPLAY_RING_SLOTS - 1)];
    slot.frame = uint32_t(cur_frame);
    // Cleared before the geometry check, so a frame with the display off or empty leaves a slot
    // that names the frame but is not valid, instead of passing off the old image as new.
    slot.valid = 0;
    DisplayGeometry g{};
    ws_display_metrics(&g);
    if (g.disabled || g.width <= 0 || g.height <= 0) return;
    // y goes in the upper half and x in the lower: x 320, y 16 gives 0x00100140.
    gpu_timeline_push(8, (uint32_t(g.display_y) << 16) | (uint32_t(g.display_x) & 0xFFFF), 0);
    slot.geometry = g;
    if (g.depth24) std::memcpy(slot.image, gpu_vram_image(), DISPLAY_RING_IMAGE_BYTES);
    else if (gl_ring_queuing() && gl_threaded.vram_shadow)
        // The render thread owns the context: its own VRAM image, read without a sync (a
        // transfer out would take the context and end threaded presents for the frame). It is
        // the render thread's progress, at most the frames queued behind the emulation.
        std::memcpy(slot.image, gl_threaded.vram_shadow, DISPLAY_RING_IMAGE_BYTES);
    else renderer_vram_transfer_out(0, 0, 1024, 512, slot.image);
    slot.valid = 1;
}

}  // namespace

uint32_t frame_capture_step() {
    // The frontend advances the shared frame counter once per host frame; the capture records
    // the frame that is ending and keeps its own write count in step with it.
    if (cap.fmv_quiet) {
        // The slot itself is left alone, so frame_history_get returns null for a quiet frame while
        // the count keeps its pace.
        cap.write_count += 1;
        return cap.fp_index;
    }
    const CpuContext* cpu = diag_registered_cpu();
    if (!cap.history || !cpu) return cap.fp_index;
    DisplayGeometry g{};
    ws_display_metrics(&g);
    fill_history(cap.history[cur_frame % FRAME_HISTORY_SIZE], *cpu, g);
    if (!cap.display_frozen && env_switch(display_ring_switch)) capture_display();
    // One past the frame just stored, so readers can use the count as an exclusive end.
    cap.write_count = cur_frame + 1;
    FingerprintRecord& fp = cap.fingerprints[cap.fp_index];
    fp.frame = uint32_t(cur_frame);
    std::memcpy(fp.hash, cap.hash, sizeof fp.hash);
    fp.cyc = scheduler_now();
    // Wraps from 32,767 to 0, while fp_count goes on counting past the ring size.
    cap.fp_index = (cap.fp_index + 1) & (FINGERPRINT_RING_SIZE - 1);
    cap.fp_count += 1;
    return cap.fp_index;
}

// If the allocation fails, history stays null and the capture goes on doing nothing; a later call
// tries again.
void frame_history_allocate() {
    if (!cap.history)
        cap.history = static_cast<FrameHistoryRecord*>(std::calloc(FRAME_HISTORY_SIZE, sizeof(FrameHistoryRecord)));
    cap.write_count = 0;
}

bool frame_history_allocated() { return cap.history != nullptr; }
uint64_t frame_history_write_count() { return cap.write_count; }

const FrameHistoryRecord* frame_history_get(uint64_t frame) {
    if (!cap.history) return nullptr;
    const FrameHistoryRecord& r = cap.history[frame % FRAME_HISTORY_SIZE];
    // Frames 5 and 36,005 share slot 5, so the number must match. The verify test rejects
    // untouched zero-filled slots, which would otherwise pass as frame 0.
    return r.frame == uint32_t(frame) && r.verify == -1 ? &r : nullptr;
}

const FrameHistoryRecord* frame_history_slot(uint64_t frame) {
    return cap.history ? &cap.history[frame % FRAME_HISTORY_SIZE] : nullptr;
}

uint32_t frame_snapshot_address(int index) {
    if (index < 0 || index >= 4 || !cap.snapshots[index].enabled) return 0;
    return cap.snapshots[index].address;
}

void frame_snapshot_set(int index, uint32_t address, bool enabled) {
    if (index < 0 || index >= 4) return;
    cap.snapshots[index] = Snapshot{address, enabled};
}

const DisplayRingSlot* display_ring_slot(uint32_t index) { return &cap.display[index & (DISPLAY_RING_SLOTS - 1)]; }
void display_ring_set_frozen(bool frozen) { cap.display_frozen = frozen; }

uint32_t fingerprint_index() { return cap.fp_index; }
uint64_t fingerprint_count() { return cap.fp_count; }
const FingerprintRecord* fingerprint_at(uint32_t index) { return &cap.fingerprints[index & (FINGERPRINT_RING_SIZE - 1)]; }
void fingerprint_request_reset() { cap.fp_reset_requested = true; }

// The request only sets a flag; the hashes, index and count change together here, when the caller
// chooses. Old records stay in the ring, but the count of 0 marks them as stale.
void fingerprint_reset_if_requested() {
    if (!cap.fp_reset_requested) return;
    cap.fp_reset_requested = false;
    seed_hashes();
    cap.fp_index = 0;
    cap.fp_count = 0;
}

bool fmv_quiet_set(bool active) {
    cap.fmv_quiet = active && env_switch(fmv_quiet_switch);
    return cap.fmv_quiet;
}

bool fmv_quiet_active() { return cap.fmv_quiet; }

// Frees both buffers before the memset wipes the only pointers to them. The memset also clears the
// RAM windows, the frozen flag and quiet mode, and zeroes the hashes, so they are seeded again
// afterwards.
void frame_history_reset() {
    std::free(cap.history);
    std::free(cap.display_images);
    std::memset(&cap, 0, sizeof cap);
    seed_hashes();
    env_switch_forget(display_ring_switch);
    env_switch_forget(fmv_quiet_switch);
}
