#include "runtime/core/vblank.h"

#include "runtime/core/exceptions.h"
#include "runtime/core/overclock_guards.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/trace/event_ring.h"

uint32_t vblank_cycles = VBLANK_CYCLES_NTSC;

namespace {

struct VblankPacing {
    uint32_t cycle_accum;          // cycles towards the next VBlank
    uint64_t cycle_paced_raise;    // VBlank interrupts raised here
    uint32_t last_sio_seq;         // SIO0 byte sequence at the last pacing call
    uint64_t last_sio_change_cycle;
};
VblankPacing vb{};

// A memory-card transaction holds the VBlank back for up to ten periods after its last byte:
// the game's card driver must not be interrupted half-way through a frame.
bool card_hold_off() {
    if (!sio_card_active()) return false;
    const uint64_t now = scheduler_now();
    const uint64_t since = now >= vb.last_sio_change_cycle ? now - vb.last_sio_change_cycle : 0;
    return since < uint64_t(vblank_cycles) * 10;
}

}  // namespace

uint32_t vblank_countdown() {
    return vb.cycle_accum >= vblank_cycles ? 0 : vblank_cycles - vb.cycle_accum;
}

void vblank_advance(uint32_t cycles) {
    vb.cycle_accum += cycles;
    vblank_pace();
}

void vblank_pace() {
    const uint32_t seq = sio_byte_seq();
    if (seq != vb.last_sio_seq) {
        vb.last_sio_seq = seq;
        vb.last_sio_change_cycle = scheduler_now();
    }
    if (in_exception()) return;   // no VBlank is raised inside a handler
    while (vblank_cycles != 0 && vb.cycle_accum >= vblank_cycles) {
        if (card_hold_off()) return;   // still due; retried at the next call
        vb.cycle_accum -= vblank_cycles;
        irq_counters.dispatch_count = 0;
        const uint64_t now = scheduler_now();
        event_ring_push(10, 16, int32_t(uint32_t(now)));
        event_ring_push(9, 16, int32_t(uint32_t(now + vblank_cycles)));
        i_stat |= 1u << IRQ_VBLANK;
        irq_sync_cause();   // the device trace records this VBlank at gpu_vblank's irq_raise
        vb.cycle_paced_raise += 1;
        event_ring_push_kind(3, 0);
        gpu_vblank();
        overclock_guards_evaluate();
        // The SPU's sample callback runs once per VBlank too; its arguments carry no meaning
        // on this path (the callback start-up registers ignores them).
        if (SpuSampleCallback cb = spu_sample_callback()) cb(now, 0);
    }
}

uint32_t vblank_cycle_accum_get() { return vb.cycle_accum; }
void vblank_cycle_accum_set(uint32_t cycles) { vb.cycle_accum = cycles; }

void vblank_state_get(uint32_t* accum, uint32_t* in_exc) {
    if (accum) *accum = vb.cycle_accum;
    if (in_exc) *in_exc = in_exception() ? 1 : 0;
}

uint64_t vblank_state_digest(uint64_t h) {
    constexpr uint64_t prime = 0x100000001B3ull;
    for (int i = 0; i < 4; ++i) h = (h ^ ((vb.cycle_accum >> (8 * i)) & 0xFF)) * prime;
    for (int i = 0; i < 8; ++i) h = (h ^ ((vb.last_sio_change_cycle >> (8 * i)) & 0xFF)) * prime;
    h = (h ^ (in_exception() ? 1u : 0u)) * prime;
    return h;
}

uint64_t vblank_cycle_paced_raise() { return vb.cycle_paced_raise; }

void vblank_sio_sample() {
    vb.last_sio_seq = sio_byte_seq();
    vb.last_sio_change_cycle = scheduler_now();
}

void vblank_reset() {
    vb = VblankPacing{};
    vblank_sio_sample();
}
