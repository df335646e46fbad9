// The build's own ROM demo (pad read, linked-list display list, VBlank and counter interrupts
// every frame) run through the interpreter in scheduler_run with the software renderer: host
// frames per second, and the ratio to a real console's 60 frames per second.
#include <benchmark/benchmark.h>

#include "rom_demo_testlib.h"

namespace {

constexpr uint32_t FRAMES = 300;

void BM_RomDemoFrames(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        rom_demo_power_on(false);
        state.ResumeTiming();
        std::vector<uint64_t> at = rom_demo_run(FRAMES);
        benchmark::DoNotOptimize(at.data());
        if (at.size() != FRAMES || rom_demo_word(ROM_FRAME_COUNT) != FRAMES - 1) {
            state.SkipWithError("the demo did not finish its frames");
            return;
        }
    }
    const double frames = double(state.iterations()) * FRAMES;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RomDemoFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
