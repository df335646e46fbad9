// The present-image ring's scaled push of a 1920 x 1080 frame against a plain pass that sums
// every source byte. The pair run alternates both and gives "ratio" = push time over pass time
// (must stay <= 3).
#include "runtime/trace/present_image_ring.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr int W = 1920, H = 1080;

const std::vector<uint32_t>& frame() {
    static const std::vector<uint32_t> px = [] {
        std::vector<uint32_t> out(size_t(W) * H);
        uint32_t seed = 12345;
        for (uint32_t& p : out) {
            seed = seed * 1103515245u + 12345u;
            p = seed;
        }
        return out;
    }();
    return px;
}

uint64_t sum_bytes(const std::vector<uint32_t>& px) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(px.data());
    const size_t n = px.size() * 4;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += b[i];
    return sum;
}

void push(const std::vector<uint32_t>& px) {
    static uint32_t tag = 0;
    present_image_ring_push_bgra_scaled(tag++, px.data(), W, H, W);
}

void BM_ThumbnailScaledPush(benchmark::State& state) {
    const std::vector<uint32_t>& px = frame();
    present_image_ring_ensure();
    for (auto _ : state) push(px);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size() * 4));
}
BENCHMARK(BM_ThumbnailScaledPush)->Unit(benchmark::kMillisecond);

void BM_PlainByteSum(benchmark::State& state) {
    const std::vector<uint32_t>& px = frame();
    for (auto _ : state) benchmark::DoNotOptimize(sum_bytes(px));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size() * 4));
}
BENCHMARK(BM_PlainByteSum)->Unit(benchmark::kMillisecond);

// Both in one run, alternating, so that the machine's state weighs on them alike.
void BM_ThumbnailVsByteSum(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const std::vector<uint32_t>& px = frame();
    present_image_ring_ensure();
    double push_ns = 0, sum_ns = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        push(px);
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(sum_bytes(px));
        const auto t2 = clock::now();
        push_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        sum_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    state.counters["push_ms"] = push_ns / double(state.iterations()) / 1e6;
    state.counters["sum_ms"] = sum_ns / double(state.iterations()) / 1e6;
    state.counters["ratio"] = sum_ns > 0 ? push_ns / sum_ns : 0;
}
BENCHMARK(BM_ThumbnailVsByteSum)->Unit(benchmark::kMillisecond);

}  // namespace
