// The build's own ROM demo (pad read, linked-list display list, VBlank and counter interrupts
// every frame) run through the interpreter in scheduler_run with the software renderer: host
// frames per second, and the ratio to a real console's frame rate. Once bare, and once as the
// whole program: the real GPU VBlank calling the host frame every frame, headless and unpaced
// (pacing period 0).
#include <benchmark/benchmark.h>

#include "app/frontend_frame.h"
#include "app/host_frame.h"
#include "app/host_window.h"
#include "app/startup.h"
#include "rom_demo_testlib.h"

namespace {

constexpr uint32_t FRAMES = 300;

void run_frames(benchmark::State& state, RomDemoFrameHook hook, void (*setup)(), double real_hz) {
    for (auto _ : state) {
        state.PauseTiming();
        rom_demo_power_on(false);
        if (setup) setup();
        state.ResumeTiming();
        std::vector<uint64_t> at = rom_demo_run(FRAMES, hook);
        benchmark::DoNotOptimize(at.data());
        if (at.size() != FRAMES || rom_demo_word(ROM_FRAME_COUNT) != FRAMES - 1) {
            state.SkipWithError("the demo did not finish its frames");
            return;
        }
    }
    const double frames = double(state.iterations()) * FRAMES;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / real_hz, benchmark::Counter::kIsRate);
}

void BM_RomDemoFrames(benchmark::State& state) { run_frames(state, nullptr, nullptr, 60.0); }
BENCHMARK(BM_RomDemoFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void host_frame_unpaced() {
    host_frame_reset();
    frontend_frame_reset();
    headless = true;
    pacing_frame_ms = 0.0;
}

void BM_HostFrameRomDemo(benchmark::State& state) {
    run_frames(state, [](uint32_t) { host_vblank_frame(); }, host_frame_unpaced, 59.94);
}
BENCHMARK(BM_HostFrameRomDemo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
