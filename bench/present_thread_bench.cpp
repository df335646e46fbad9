// The present thread against presenting on the producer: a present that blocks for 8 ms (a
// swap waiting for the display) and 8 ms of producer work per frame. Frames per second of both,
// measured in the same run, and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "render/threaded/present_thread.h"

namespace {

constexpr int kFrames = 60;
constexpr uint64_t kWorkNs = 8000000;

void busy(uint64_t ns) {
    const uint64_t end = monotonic_ns() + ns;
    while (monotonic_ns() < end) {
    }
}

int take_context(uint64_t, int) { return 1; }
uint64_t blocking_present(uint64_t, int, uint64_t value) {
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
    return value + 1;
}

double fps_on_producer() {
    const uint64_t t0 = monotonic_ns();
    for (int f = 0; f < kFrames; ++f) {
        busy(kWorkNs);
        blocking_present(0, 0, uint64_t(f));
    }
    return kFrames / ((monotonic_ns() - t0) * 1e-9);
}

double fps_with_present_thread(int slots) {
    const PresentThreadConfig cfg{slots, 0, take_context, blocking_present, nullptr, 0};
    if (!present_thread_start(&cfg)) return 0.0;
    const uint64_t t0 = monotonic_ns();
    for (int f = 0; f < kFrames; ++f) {
        busy(kWorkNs);
        present_thread_submit(uint64_t(f) + 1, nullptr, nullptr);
    }
    present_thread_wait_idle();
    const double fps = kFrames / ((monotonic_ns() - t0) * 1e-9);
    present_thread_stop();
    return fps;
}

void BM_PresentThreadVersusProducer(benchmark::State& state) {
    double direct = 0, threaded = 0;
    for (auto _ : state) {
        direct = fps_on_producer();
        threaded = fps_with_present_thread(3);
    }
    state.counters["fps_producer"] = direct;
    state.counters["fps_present_thread"] = threaded;
    state.counters["speedup"] = direct > 0 ? threaded / direct : 0;
    if (threaded < 1.6 * direct) state.SkipWithError("the present thread did not reach 1.6x");
}
BENCHMARK(BM_PresentThreadVersusProducer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
