// Root counters. Each counter is stepped straight to its next target or wrap, so a call costs a
// few steps per interrupt condition however many cycles it covers. Synchronisation modes are
// stored and read back but do not affect counting; the dot clock is a fixed /5.
#include "runtime/devices/timers.h"

#include <cstdio>

#include "runtime/core/memory_map.h"
#include "runtime/devices/irq.h"
#include "runtime/trace/event_ring.h"

uint32_t timers_hblank_cycles = 2146;
uint32_t timers_lines_per_frame = 263;

namespace {

struct TimerChannel {
    uint16_t counter;
    uint32_t mode;
    uint16_t target;
    uint32_t toggle;   // 0 or 1, used in toggle mode
};

constexpr uint32_t TIMERS_BASE = 0x1F801100;
constexpr uint32_t TIMERS_END = 0x1F80112F;
constexpr uint32_t EVENT_ENQ = 9;
constexpr uint32_t EVENT_DEQ = 10;
constexpr uint32_t FIRE_BITS = TIMER_MODE_IRQ_AT_TARGET | TIMER_MODE_IRQ_AT_WRAP;

TimerChannel timer[3];
uint32_t remainder[3];     // cycles not yet worth a tick of a divided source
uint64_t irq_count[3];     // diagnostic; never reset or saved

uint32_t divisor_for(uint32_t n, uint32_t mode) {
    if (n == 0 && (mode & TIMER_MODE_SOURCE8)) return TIMERS_DOT_DIVISOR;
    if (n == 1 && (mode & TIMER_MODE_SOURCE8)) return timers_hblank_cycles ? timers_hblank_cycles : 1;
    if (n == 2 && (mode & TIMER_MODE_SOURCE9)) return 8;
    return 1;
}

uint32_t divisor(uint32_t n) { return divisor_for(n, timer[n].mode); }

// Why a snapshot section cannot come from a running machine, or null when it could. A mode
// holds bits 0-12 only, a toggle is 0 or 1, and a prescaler remainder is below its source's
// divisor (for horizontal blanks, below the longer PAL line: the standard may differ from the
// one the snapshot was taken under). A remainder beyond that would make the next tick walk
// billions of steps, or pin the next event to now.
const char* state_fault(const uint32_t modes[3], const uint32_t toggles[3], const uint32_t remainders[3]) {
    constexpr uint32_t kLongestHblank = 2157;
    for (uint32_t n = 0; n < 3; ++n) {
        if (modes[n] & ~0x1FFFu) return "a mode holds bits the register does not have";
        if (toggles[n] > 1) return "a toggle is neither 0 nor 1";
        uint32_t bound = divisor_for(n, modes[n]);
        if (n == 1 && bound > 1 && bound < kLongestHblank) bound = kLongestHblank;
        if (remainders[n] >= bound) return "a prescaler remainder is not below its divisor";
    }
    return nullptr;
}

// Ticks from the counter to the target: a full turn when they are equal.
uint32_t target_distance(const TimerChannel& t) {
    const uint32_t d = uint32_t(t.target - t.counter) & 0xFFFF;
    return d == 0 ? 0x10000 : d;
}

// One interrupt condition of counter n.
void fire(uint32_t n) {
    TimerChannel& t = timer[n];
    ++irq_count[n];
    if (!(t.mode & TIMER_MODE_TOGGLE)) {
        t.mode &= ~TIMER_MODE_NO_IRQ;
        irq_raise(IRQ_TMR0 + n, n);
        t.mode |= TIMER_MODE_NO_IRQ;
    } else {
        t.toggle ^= 1;
        if (t.toggle) {
            t.mode &= ~TIMER_MODE_NO_IRQ;
            irq_raise(IRQ_TMR0 + n, n);
        } else {
            t.mode |= TIMER_MODE_NO_IRQ;
        }
    }
    if (!(t.mode & TIMER_MODE_REPEAT))
        t.mode &= ~(TIMER_MODE_IRQ_AT_TARGET | TIMER_MODE_IRQ_AT_WRAP | TIMER_MODE_REPEAT);
    event_ring_push(EVENT_DEQ, 0x18 + n, t.counter);
}

void advance(uint32_t n, uint64_t ticks) {
    TimerChannel& t = timer[n];
    while (ticks > 0) {
        // With no interrupt condition armed, whole turns change nothing but the sticky
        // reached bits: skip them instead of walking a small target tick by tick.
        if (!(t.mode & FIRE_BITS)) {
            const bool resets = (t.mode & TIMER_MODE_RESET_AT_TARGET) && t.target != 0;
            const uint32_t period = resets ? t.target : 0x10000;
            if ((!resets || t.counter < t.target) && ticks >= period) {
                ticks %= period;
                t.mode |= TIMER_MODE_REACHED_TARGET;
                if (!resets) t.mode |= TIMER_MODE_REACHED_WRAP;
                if (ticks == 0) break;
            }
        }
        const uint32_t distance = target_distance(t);
        const uint32_t step = ticks < distance ? uint32_t(ticks) : distance;
        const uint32_t old = t.counter;
        t.counter = uint16_t(old + step);
        if (step == distance) {
            t.mode |= TIMER_MODE_REACHED_TARGET;
            if (t.mode & TIMER_MODE_IRQ_AT_TARGET) fire(n);
            if (t.mode & TIMER_MODE_RESET_AT_TARGET) t.counter = 0;
        }
        if (old + step > 0xFFFF) {
            t.mode |= TIMER_MODE_REACHED_WRAP;
            if (t.mode & TIMER_MODE_IRQ_AT_WRAP) fire(n);
        }
        ticks -= step;
    }
}

}  // namespace

void timers_reset() {
    for (uint32_t n = 0; n < 3; ++n) {
        timer[n] = TimerChannel{};
        remainder[n] = 0;
    }
}

uint32_t timers_reg_read(uint32_t addr) {
    if (addr < TIMERS_BASE || addr > TIMERS_END) return 0;
    const uint32_t n = (addr - TIMERS_BASE) / 16;
    TimerChannel& t = timer[n];
    switch (addr & 0xF) {
    case 0: return t.counter;
    case 4: {
        // The reached bits report once: reading the mode clears them.
        const uint32_t mode = t.mode;
        t.mode &= ~(TIMER_MODE_REACHED_TARGET | TIMER_MODE_REACHED_WRAP);
        return mode;
    }
    case 8: return t.target;
    default: return 0;
    }
}

void timers_reg_write(uint32_t addr, uint32_t value) {
    if (addr < TIMERS_BASE || addr > TIMERS_END) return;
    const uint32_t n = (addr - TIMERS_BASE) / 16;
    TimerChannel& t = timer[n];
    switch (addr & 0xF) {
    case 0:
        t.counter = uint16_t(value);
        break;
    case 4:
        // A mode write restarts the counter with the interrupt request inactive (bit 10 set).
        t.mode = (value & 0x3FF) | TIMER_MODE_NO_IRQ;
        t.counter = 0;
        t.toggle = 0;
        remainder[n] = 0;
        event_ring_push(EVENT_ENQ, 0x18 + n, t.target);
        break;
    case 8:
        t.target = uint16_t(value);
        break;
    default:
        break;
    }
}

void timers_tick(uint32_t cycles) {
    if (cycles == 0) return;
    for (uint32_t n = 0; n < 3; ++n) {
        const uint32_t div = divisor(n);
        uint64_t ticks = cycles;
        if (div != 1) {
            const uint64_t acc = uint64_t(remainder[n]) + cycles;
            ticks = acc / div;
            remainder[n] = uint32_t(acc % div);
        }
        advance(n, ticks);
    }
}

uint32_t timers_next_event(uint32_t mask) {
    uint64_t best = 0xFFFFFFFFu;
    for (uint32_t n = 0; n < 3; ++n) {
        if (!(mask & (0x10u << n))) continue;
        const TimerChannel& t = timer[n];
        if (!(t.mode & FIRE_BITS)) continue;
        uint64_t ticks = 0xFFFFFFFFFFFFFFFFull;
        if (t.mode & TIMER_MODE_IRQ_AT_TARGET) ticks = target_distance(t);
        if (t.mode & TIMER_MODE_IRQ_AT_WRAP) {
            const uint64_t wrap = 0x10000u - t.counter;
            if (wrap < ticks) ticks = wrap;
        }
        const uint64_t need = ticks * divisor(n);
        const uint64_t cycles = need > remainder[n] ? need - remainder[n] : 0;
        if (cycles < best) best = cycles;
    }
    return uint32_t(best);
}

void timers_state_get(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                      uint32_t remainders[3]) {
    for (uint32_t n = 0; n < 3; ++n) {
        counters[n] = timer[n].counter;
        modes[n] = timer[n].mode;
        targets[n] = timer[n].target;
        toggles[n] = timer[n].toggle;
        remainders[n] = remainder[n];
    }
}

void timers_state_set(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                      const uint32_t toggles[3], const uint32_t remainders[3]) {
    for (uint32_t n = 0; n < 3; ++n) {
        timer[n].counter = counters[n];
        timer[n].mode = modes[n];
        timer[n].target = targets[n];
        timer[n].toggle = toggles[n];
        remainder[n] = remainders[n];
    }
}

void timers_state_save(uint8_t out[TIMERS_STATE_SIZE]) {
    uint16_t c[3], tg[3];
    uint32_t m[3], tb[3], r[3];
    timers_state_get(c, m, tg, tb, r);
    uint8_t* p = out;
    for (uint16_t v : c) { mem_write_le16(p, v); p += 2; }
    for (uint32_t v : m) { mem_write_le32(p, v); p += 4; }
    for (uint16_t v : tg) { mem_write_le16(p, v); p += 2; }
    for (uint32_t v : tb) { mem_write_le32(p, v); p += 4; }
    for (uint32_t v : r) { mem_write_le32(p, v); p += 4; }
}

int timers_state_load(const uint8_t in[TIMERS_STATE_SIZE]) {
    uint16_t c[3], tg[3];
    uint32_t m[3], tb[3], r[3];
    const uint8_t* p = in;
    for (uint16_t& v : c) { v = mem_read_le16(p); p += 2; }
    for (uint32_t& v : m) { v = mem_read_le32(p); p += 4; }
    for (uint16_t& v : tg) { v = mem_read_le16(p); p += 2; }
    for (uint32_t& v : tb) { v = mem_read_le32(p); p += 4; }
    for (uint32_t& v : r) { v = mem_read_le32(p); p += 4; }
    if (const char* why = state_fault(m, tb, r)) {
        std::fprintf(stderr, "tanvelisk: root counter state refused: %s\n", why);
        return 0;
    }
    timers_state_set(c, m, tg, tb, r);
    return 1;
}

void timers_channel_info(uint32_t n, uint16_t* counter, uint16_t* target, uint32_t* mode,
                         uint64_t* count) {
    if (n > 2) return;
    if (counter) *counter = timer[n].counter;
    if (target) *target = timer[n].target;
    if (mode) *mode = timer[n].mode;
    if (count) *count = irq_count[n];
}

void timers_tick_frame(uint32_t cycles) {
    if (timer[1].mode & TIMER_MODE_SOURCE8) advance(1, timers_lines_per_frame);
    for (uint32_t n = 0; n < 3; ++n) {
        if (n < 2 && (timer[n].mode & TIMER_MODE_SOURCE8)) continue;
        const uint64_t ticks = (n == 2 && (timer[2].mode & TIMER_MODE_SOURCE9)) ? cycles / 8 : cycles;
        advance(n, ticks);
    }
}
