// CPU overclock. Instructions charge clock_scale/0x10000 of their cycles while the devices keep
// console timing. The scale follows the multiplier only while the suspend gate is open (or
// overridden by a mod) and every RAM predicate held at the last VBlank evaluation.
#include "runtime/core/overclock.h"

#include "runtime/core/hook_context.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/overclock_guards.h"
#include "runtime/core/overclock_policy.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/seam_log.h"

namespace {

// addr is physical and expected is already ANDed with mask, so checking a guard takes one read,
// one AND and one compare.
struct Guard {
    uint32_t addr, size, mask, expected;
};

struct Overclock {
    uint32_t multiplier = 1;
    uint32_t effective = 1;
    bool suspended = false;
    bool override_flag = false;
    bool guards_hold = false;
    Guard guards[OVERCLOCK_MAX_GUARDS];
    uint32_t guard_count = 0;
    OverclockGuardReader reader = nullptr;
};
Overclock oc;

// The remainder belongs to the scale it was gathered under, so it is dropped with the old scale.
void set_scale(uint32_t scale) {
    clock_scale = scale;
    clock_scale_remainder = 0;
}

// Returns early when the effective multiplier is unchanged, so a repeated setter call does not go
// through set_scale and lose the running remainder. A suspend without override wins over both the
// guards and the multiplier.
void recompute() {
    if (oc.suspended && !oc.override_flag) {
        if (oc.effective == 1) return;
        oc.effective = 1;
        set_scale(CLOCK_SCALE_ONE);
        return;
    }
    const uint32_t eff = (oc.guard_count > 0 && !oc.guards_hold) ? 1 : oc.multiplier;
    if (eff == oc.effective) return;
    oc.effective = eff;
    // Adding half the divisor rounds to the nearest scale: for 6, (65536 + 3) / 6 gives 10923,
    // where plain division would give 10922. A multiplier of 1 keeps exactly CLOCK_SCALE_ONE.
    set_scale(eff < 2 ? CLOCK_SCALE_ONE : (CLOCK_SCALE_ONE + eff / 2) / eff);
}

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// The start-up setters still report their calls, so the start-up order stays observable.
void overclock_set_multiplier(uint32_t m) {
    seam_note("overclock_set_multiplier");
    // 0 becomes 1 and 100 becomes 64, so recompute never divides by zero.
    oc.multiplier = m < 1 ? 1 : (m > 64 ? 64 : m);
    recompute();
}

void overclock_set_suspend(bool flag) {
    seam_note("overclock_set_suspend");
    oc.suspended = flag;
    recompute();
}

int32_t overclock_set_override(bool flag) {
    seam_note("overclock_set_override");
    if (int32_t refusal = hook_context_ops.guard_active()) return refusal;
    oc.override_flag = flag;
    recompute();
    return 0;
}

void overclock_set_guard_reader(OverclockGuardReader reader) {
    seam_note("overclock_set_guard_reader");
    oc.reader = reader;
}

bool overclock_add_guard(uint32_t addr, uint32_t size, uint32_t value, uint32_t mask) {
    seam_note("overclock_add_guard");
    // Drops the segment bits: 0x80012340 becomes 0x00012340.
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (oc.guard_count >= OVERCLOCK_MAX_GUARDS) return false;
    if (size != 1 && size != 2 && size != 4) return false;
    // The address must lie below 0x800000 and be aligned to size: 0x12342 is accepted for size 2
    // but refused for size 4.
    if ((phys & 0x1F800000) != 0 || (phys & (size - 1)) != 0) return false;
    // Size 4 is left out because shifting a 32-bit value by 32 is undefined; size 2 limits the
    // mask to 0xFFFF.
    if (size < 4) mask &= (1u << (8 * size)) - 1;
    oc.guards[oc.guard_count++] = Guard{phys, size, mask, mask & value};
    // The new guard has not been read yet, so the whole set counts as failed and the clock drops
    // to console speed until an evaluation finds every guard true.
    oc.guards_hold = false;
    oc.effective = 1;
    set_scale(CLOCK_SCALE_ONE);
    return true;
}

void overclock_clear_guards() {
    seam_note("overclock_clear_guards");
    oc.guard_count = 0;
    recompute();
}

void overclock_guards_evaluate() {
    if (oc.guard_count == 0 || oc.reader == nullptr) return;
    bool hold = true;
    for (uint32_t i = 0; i < oc.guard_count && hold; ++i) {
        const Guard& g = oc.guards[i];
        hold = (oc.reader(g.addr, g.size) & g.mask) == g.expected;
    }
    // The scale is touched only when the combined result changes, which keeps the remainder
    // running across evaluations that agree.
    if (hold == oc.guards_hold) return;
    oc.guards_hold = hold;
    recompute();
}

uint32_t overclock_multiplier_get() { return oc.multiplier; }
uint32_t overclock_effective_get() { return oc.effective; }

void overclock_state_save(uint8_t* dst) {
    put_le32(dst, clock_scale_remainder);
    put_le32(dst + 4, oc.override_flag ? 1 : 0);
    put_le32(dst + 8, oc.guards_hold ? 1 : 0);
}

uint32_t overclock_state_load(const uint8_t* src) {
    oc.override_flag = get_le32(src + 4) != 0;
    oc.guards_hold = get_le32(src + 8) != 0;
    recompute();
    // Must follow recompute, which may call set_scale and zero the remainder.
    clock_scale_remainder = clock_scale != CLOCK_SCALE_ONE ? (get_le32(src) & 0xFFFF) : 0;
    return clock_scale;
}

void overclock_reset() {
    oc = Overclock{};
    // Assigning effective directly does not touch clock_scale, so the scale has to be set here as
    // well.
    set_scale(CLOCK_SCALE_ONE);
}
