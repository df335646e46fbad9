// Phase sampling profiler: a thread started with the debug server (at most once per process)
// looks every millisecond at the execution phase and the function running, counts phases per
// wall-clock second in a 64-second ring and counts the hottest native-overlay and translated
// functions in two 4,096-slot tables. It is the only writer; the phase commands read on the
// emulation thread without locks.
#pragma once
#include <cstdint>

constexpr int PHASE_BUCKETS = 64;
constexpr uint32_t HOT_TABLE_SLOTS = 4096;

struct PhaseBucket {
    uint64_t second;   // wall second this bucket counts
    uint32_t samples, interp, native, stat, gpu, exc;
};

struct HotTable {
    uint32_t key[HOT_TABLE_SLOTS];   // 0 = empty
    uint64_t count[HOT_TABLE_SLOTS];
    uint64_t drops;
};

struct PhaseTotals {
    uint64_t samples, interp, native, stat;
};

// Sums over a window of seconds before the current one.
struct PhaseWindow {
    uint64_t samples, interp, native, stat, gpu, exc, other;
};

// Starts the 1 ms sampler thread the first time; later calls do nothing.
void phase_sampler_start();
bool phase_sampler_running();

// One sample at wall time now_ms with the given phase (1 interp, 2 native, 3 translated, 4 GPU),
// exception state and current native and translated function keys. The thread calls it with the
// live values; tests call it with their own clock.
void phase_sample(uint64_t now_ms, int32_t phase, bool in_exc, uint32_t native_pc, uint32_t static_key);
// Counts key in a hot table: 16 linear probes from ((key / 4) * 2481) & 0xFFF; key 0 ignored;
// a key that finds neither itself nor an empty slot adds to the drops.
void hot_table_count(uint32_t* keys, uint64_t* counts, uint64_t* drops, uint32_t key);
// The word translated code writes at every function entry (read by the sampler).
void static_hot_key_set(uint32_t entry);

PhaseWindow phase_window(uint64_t now_ms, int seconds);
const PhaseTotals& phase_totals();
const HotTable& phase_hot_native();
const HotTable& phase_hot_static();
void phase_sampler_reset();   // tests: every count zeroed (the thread keeps running if started)
// Tests: while held the thread takes no samples, so a test can drive phase_sample alone; and how
// many sampler threads were ever started.
void phase_sampler_hold(bool hold);
int phase_sampler_starts();
