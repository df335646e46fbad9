// The 1 ms phase sampler started with the debug server. Not built yet: nothing is sampled.
#pragma once
#include <cstdint>

void phase_sampler_start();   // not built yet: starts no thread

// What the phase commands read: one per-second bucket (index & 63), the running totals and the
// two hot-address tables (0 native overlay code, 1 translated code) of 4,096 slots each.
struct PhaseBucket {
    uint64_t second;   // the wall-clock second the counts belong to
    uint32_t samples, interp, native, statik, gpu, exc;
};
struct PhaseHotSlot {
    uint32_t key;      // 0: empty
    uint64_t count;
};
constexpr uint32_t PHASE_BUCKETS = 64;
constexpr uint32_t PHASE_HOT_SLOTS = 4096;
enum PhaseHotSet { PHASE_HOT_NATIVE = 0, PHASE_HOT_STATIC = 1 };

PhaseBucket phase_sampler_bucket(uint32_t index);     // not built yet: all zero
struct PhaseTotals {
    uint64_t samples, interp, native, statik;
};
PhaseTotals phase_sampler_totals();                    // not built yet: all zero
const PhaseHotSlot* phase_hot_slots(int set);          // not built yet: null (no table)
uint64_t phase_hot_drops(int set);                     // not built yet: 0
