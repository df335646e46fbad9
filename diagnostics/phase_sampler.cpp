/*
 * Counts where emulation time goes by sampling. A detached thread wakes about every millisecond,
 * reads the published phase and function keys, and passes them to phase_sample, which updates a
 * per-second bucket, the running totals and, for native or translated code, a hot table.
 * phase_window later adds up finished seconds from the same buckets. The counters are plain
 * memory, so there must be one writer at a time: hold the thread before calling phase_sample or
 * resetting from elsewhere.
 */
#include "diagnostics/phase_sampler.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/thread_name.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/overlay/overlay_runtime.h"

namespace {

struct SamplerState {
    PhaseBucket buckets[PHASE_BUCKETS];
    PhaseTotals totals;
    HotTable native, stat;
} sampler{};

std::once_flag started_once;
std::atomic<bool> started{false};
std::atomic<int> starts{0};
std::atomic<bool> held{false};

// Ends only with the process, as nothing joins it. While held it still wakes each millisecond but
// leaves the counters alone.
[[noreturn]] void sampler_thread() {
    platform_thread_set_name("psx-phase");
    for (;;) {
        host_sleep_ms(1);
        if (held.load(std::memory_order_relaxed)) continue;
        // Read without synchronisation: a sample may see a value a moment old.
        phase_sample(platform_tick_ms(), __atomic_load_n(&exec_phase, __ATOMIC_RELAXED), in_exception(),
                     overlay_in_progress_get(), __atomic_load_n(&current_entry_pc, __ATOMIC_RELAXED));
    }
}

}  // namespace

void phase_sampler_start() {
    std::call_once(started_once, [] {
        // The exception is caught inside the call_once body, so a failed start also uses up the
        // flag and is not retried.
        try {
            std::thread(sampler_thread).detach();
            started.store(true);
            starts += 1;
        } catch (...) {
            // No thread: the profile stays empty.
        }
    });
}

bool phase_sampler_running() { return started.load(); }

void hot_table_count(uint32_t* keys, uint64_t* counts, uint64_t* drops, uint32_t key) {
    if (key == 0) return;
    // Neighbouring words land 2481 slots apart: key 0x80010000 starts at slot 0 and 0x80010004 at
    // slot 2481.
    const uint32_t h = uint32_t((key / 4) * 2481u);
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t slot = (h + i) & (HOT_TABLE_SLOTS - 1);
        if (keys[slot] == key) {
            counts[slot] += 1;
            return;
        }
        // Keys are not removed one by one, so an empty slot proves the key is not further along
        // the probe.
        if (keys[slot] == 0) {
            keys[slot] = key;
            counts[slot] = 1;
            return;
        }
    }
    *drops += 1;
}

void phase_sample(uint64_t now_ms, int32_t phase, bool in_exc, uint32_t native_pc, uint32_t static_key) {
    const uint64_t s = now_ms / 1000;
    PhaseBucket& b = sampler.buckets[s & (PHASE_BUCKETS - 1)];
    // A slot is reused every 64 seconds: second 130 lands in slot 2, which may still hold second
    // 66, so it is cleared before counting.
    if (b.second != s) b = PhaseBucket{s, 0, 0, 0, 0, 0, 0};
    b.samples += 1;
    sampler.totals.samples += 1;
    switch (phase) {
    case 1:
        b.interp += 1;
        sampler.totals.interp += 1;
        break;
    case 2:
        b.native += 1;
        sampler.totals.native += 1;
        hot_table_count(sampler.native.key, sampler.native.count, &sampler.native.drops, native_pc);
        break;
    case 3:
        b.stat += 1;
        sampler.totals.stat += 1;
        hot_table_count(sampler.stat.key, sampler.stat.count, &sampler.stat.drops, static_key);
        break;
    case 4: b.gpu += 1; break;
    default: break;
    }
    // Exception time overlaps the phases, so phase_window leaves it out of the known sum.
    if (in_exc) b.exc += 1;
}

void static_hot_key_set(uint32_t entry) { __atomic_store_n(&current_entry_pc, entry, __ATOMIC_RELAXED); }

PhaseWindow phase_window(uint64_t now_ms, int seconds) {
    PhaseWindow w{};
    const uint64_t now_s = now_ms / 1000;
    // The current second is skipped because it is still filling: at second 100 a window of 10
    // reads 99 down to 90. The second test stops the subtraction below zero early in a run.
    for (int k = 1; k <= seconds && uint64_t(k) <= now_s; ++k) {
        const uint64_t s = now_s - uint64_t(k);
        const PhaseBucket& b = sampler.buckets[s & (PHASE_BUCKETS - 1)];
        // Skips seconds without samples, and keeps a window over 64 seconds from counting a slot
        // twice.
        if (b.second != s) continue;
        w.samples += b.samples;
        w.interp += b.interp;
        w.native += b.native;
        w.stat += b.stat;
        w.gpu += b.gpu;
        w.exc += b.exc;
    }
    const uint64_t known = w.interp + w.native + w.stat + w.gpu;
    // The counts are read without a lock, so the test keeps the unsigned subtraction from
    // wrapping.
    w.other = w.samples > known ? w.samples - known : 0;
    return w;
}

const PhaseTotals& phase_totals() { return sampler.totals; }
const HotTable& phase_hot_native() { return sampler.native; }
const HotTable& phase_hot_static() { return sampler.stat; }
void phase_sampler_hold(bool hold) {
    held.store(hold);
    if (hold && started.load()) host_sleep_ms(5);   // let a sample in progress finish
}
int phase_sampler_starts() { return starts.load(); }

void phase_sampler_reset() { std::memset(static_cast<void*>(&sampler), 0, sizeof sampler); }
