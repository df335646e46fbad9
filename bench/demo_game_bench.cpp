// The demo game booted from its disc by the build's own ROM, through the one power-on path with
// the software renderer and no window: 600 frames (ten seconds of an NTSC console) from the
// reset vector, the disc boot included. Reports host frames per second and the ratio to the
// console's 60 frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rom_demo_testlib.h"
#include "runtime/core/dynamic_dispatch.h"

namespace {

constexpr uint32_t FRAMES = 600;
constexpr const char* DISC = GUEST_DIR "/demo.cue";
constexpr const char* EXE = GUEST_DIR "/demo_disc_root/DEMO.EXE";
constexpr uint32_t STATUS = 0xF0000;          // the game's status block (RAM offset)
constexpr uint32_t STATUS_MAGIC = 0x4F4D4544;  // "DEMO"

void BM_DemoGameFromDisc(benchmark::State& state) {
    const uint32_t entry = rom_demo_exe_entry(EXE);
    if (entry == 0) {
        state.SkipWithError("the demo disc was not built");
        return;
    }
    uint32_t game_frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rom_demo_power_on(false, false, DISC);
        game_entry_pc_set(entry);
        state.ResumeTiming();
        std::vector<uint64_t> at = rom_demo_run(FRAMES);
        benchmark::DoNotOptimize(at.data());
        game_frames = rom_demo_word(STATUS + 4);
        if (at.size() != FRAMES || !game_started() || rom_demo_word(STATUS) != STATUS_MAGIC || game_frames == 0) {
            state.SkipWithError("the demo game did not start from its disc");
            return;
        }
    }
    const double frames = double(state.iterations()) * FRAMES;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / 60.0, benchmark::Counter::kIsRate);
    state.counters["game_frames"] = double(game_frames);   // frames the game itself counted
}
BENCHMARK(BM_DemoGameFromDisc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
