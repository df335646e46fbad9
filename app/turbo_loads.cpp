/*
 * Keeps the turbo-load switches and counters, and a ring of load transitions in which a running
 * total numbers the records and its remainder picks the slot.
 */
#include "app/turbo_loads.h"

uint32_t turbo_loads_enabled = 0;
uint64_t turbo_frames = 0;
uint32_t turbo_audio_sink_enabled = 0;
uint32_t turbo_audio_sink_active = 0;
uint64_t turbo_discarded_spu_frames = 0;

namespace {
LoadTransition ring[kLoadTransitionRing];
uint64_t ring_total = 0;
}  // namespace

void load_transition_record(const LoadTransition& record) {
    ring[ring_total % kLoadTransitionRing] = record;
    ++ring_total;
}

uint64_t load_transitions_count() { return ring_total; }

int load_transitions_get(uint64_t n, LoadTransition* out) {
    // With 600 recorded, records 88 to 599 can still be read; older ones are overwritten.
    if (n >= ring_total || ring_total - n > kLoadTransitionRing) return 0;
    *out = ring[n % kLoadTransitionRing];
    return 1;
}

void turbo_loads_reset() {
    turbo_loads_enabled = 0;
    turbo_frames = 0;
    turbo_audio_sink_enabled = 0;
    turbo_audio_sink_active = 0;
    turbo_discarded_spu_frames = 0;
    ring_total = 0;
}
