// Idle skip: a guest program that does a little work per frame and then waits for VBlank in a
// loop polling a RAM counter (GUEST_DIR/idle_frames.bin), run through the whole machine on the
// ROM demo's set-up with idle skip off and on in the same run: guest frames per host second of
// each, and their ratio (the skip should at least double the rate).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "rom_demo_testlib.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/run_loop.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

constexpr uint32_t FRAMES = 120;
constexpr uint32_t ENTRY = 0x80010000;

uint32_t frames_seen = 0;

void host_frame() {
    frames_seen += 1;
    if (frames_seen == FRAMES) scheduler_request_stop();
}

bool load_program() {
    const std::string path = std::string(GUEST_DIR) + "/idle_frames.bin";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const size_t n = std::fread(guest_ram + (ENTRY & 0x1FFFFFFF), 1, 0x1000, f);
    std::fclose(f);
    return n > 0;
}

// Seconds of host time for FRAMES guest frames; negative when the program did not run.
double run_frames(bool skip, uint64_t* skips) {
    rom_demo_power_on(false);
    idle_skip_reset();
    idle_skip_set_enabled(skip);
    if (!load_program()) return -1;
    frames_seen = 0;
    gpu_set_present_callback(host_frame);
    g_cpu.pc = ENTRY;
    const auto start = std::chrono::steady_clock::now();
    scheduler_run(&g_cpu);
    const auto end = std::chrono::steady_clock::now();
    scheduler_clear_stop();
    gpu_set_present_callback(nullptr);
    *skips = idle_skip_stats().idle_skips;
    idle_skip_reset();
    if (frames_seen != FRAMES || rom_demo_word(ROM_FRAME_COUNT) == 0) return -1;
    return std::chrono::duration<double>(end - start).count();
}

void BM_IdleSkipFrames(benchmark::State& state) {
    double off_s = 0, on_s = 0;
    uint64_t skips_off = 0, skips_on = 0;
    for (auto _ : state) {
        const double off = run_frames(false, &skips_off);
        const double on = run_frames(true, &skips_on);
        if (off < 0 || on < 0) {
            state.SkipWithError("idle_frames.bin not built, or the program did not run its frames");
            return;
        }
        off_s += off;
        on_s += on;
        state.SetIterationTime(off + on);
    }
    const double frames = double(state.iterations()) * FRAMES;
    state.counters["fps_off"] = frames / off_s;
    state.counters["fps_on"] = frames / on_s;
    state.counters["ratio"] = off_s / on_s;
    state.counters["skips_per_frame"] = double(skips_on) / FRAMES;
    if (skips_off != 0) state.SkipWithError("idle skip was off but skipped");
}
BENCHMARK(BM_IdleSkipFrames)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
