// VRAM dirty-line bitmap: eight 64-bit words, one bit per VRAM line.
#include "runtime/gpu/vram_dirty.h"

#include <bit>

#include "platform/env.h"

namespace {

// Keeps one dirty bit per VRAM line and tells a consumer which lines to copy again. Marking sets
// bits; clearing them after a copy also makes the baseline valid. While tracking is off or the
// baseline is invalid, the queries report everything dirty whatever the bits say.
struct VramDirty {
    int32_t tracking_on;
    uint64_t dirty_bits[8];
    uint8_t baseline_valid;
};

VramDirty vd = {};
EnvSwitch verify_switch{"PSX_NET_VRAM_DIRTY_VERIFY", EnvRule::NonZero};

void set_all_bits(uint64_t value) {
    for (uint64_t& w : vd.dirty_bits) w = value;
}

void mark(int y) { vd.dirty_bits[(y & 0x1FF) >> 6] |= uint64_t(1) << (y & 63); }

}  // namespace

int gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        set_all_bits(~uint64_t(0));
        vd.baseline_valid = 0;
    } else {
        set_all_bits(0);
        vd.baseline_valid = 1;
    }
    vd.tracking_on = on;
    return on != 0;
}

int gpu_vram_dirty_tracking_on() { return vd.tracking_on != 0; }

void gpu_vram_dirty_mark_line(int y) { mark(y); }

void gpu_vram_dirty_mark_lines(int y, int count) {
    if (count <= 0 || !vd.tracking_on) return;
    // 512 lines cover every row wherever y starts, and mark_all also voids the baseline, which the
    // loop below does not.
    if (count >= 512) {
        gpu_vram_dirty_mark_all();
        return;
    }
    for (int k = 0; k < count; k++) mark(y + k);
}

void gpu_vram_dirty_mark_all() {
    if (!vd.tracking_on) return;
    set_all_bits(~uint64_t(0));
    vd.baseline_valid = 0;
}

// The bitmap has no columns: x is ignored and w only serves to reject an empty rectangle.
void gpu_vram_dirty_mark_rect(int, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    gpu_vram_dirty_mark_lines(y, h);
}

void gpu_vram_dirty_clear() {
    if (!vd.tracking_on) return;
    set_all_bits(0);
    vd.baseline_valid = 1;
}

int gpu_vram_dirty_any() {
    if (!vd.tracking_on || !vd.baseline_valid) return 1;
    for (uint64_t w : vd.dirty_bits)
        if (w) return 1;
    return 0;
}

uint32_t gpu_vram_dirty_count() {
    if (!vd.tracking_on || !vd.baseline_valid) return 512;
    uint32_t n = 0;
    for (uint64_t w : vd.dirty_bits) n += uint32_t(std::popcount(w));
    return n;
}

const uint64_t* gpu_vram_dirty_bitmap() { return vd.dirty_bits; }

int gpu_vram_dirty_verify_enabled() { return env_switch(verify_switch) ? 1 : 0; }

void gpu_vram_dirty_reset() {
    vd = VramDirty{};
    env_switch_forget(verify_switch);
}
