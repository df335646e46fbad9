// Bus throughput: the callbacks every interpreted load and store goes through.
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"

#include <benchmark/benchmark.h>

namespace {

// The mask wraps the address after 64 KiB: 0x8001FFFC + 4 masks to 0, so the next read is at
// 0x80010000 again.
void BM_BusRead32Ram(benchmark::State& state) {
    memory_map_reset();
    uint32_t a = 0x80010000, sum = 0;
    for (auto _ : state) {
        sum += bus_read32(a);
        a = 0x80010000 + ((a + 4) & 0xFFFC);
    }
    // Using the sum keeps the compiler from dropping the reads as dead code.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusRead32Ram);

void BM_BusWrite32Ram(benchmark::State& state) {
    memory_map_reset();
    bus_reset();
    uint32_t a = 0x80010000, v = 0;
    for (auto _ : state) {
        // The counter makes each store differ from the one before it.
        bus_write32(a, ++v);
        a = 0x80010000 + ((a + 4) & 0xFFFC);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusWrite32Ram);

void BM_BusRead8Scratchpad(benchmark::State& state) {
    memory_map_reset();
    uint32_t a = 0x1F800000, sum = 0;
    for (auto _ : state) {
        sum += bus_read8(a);
        // Steps byte by byte and wraps after 1 KiB, so 0x1F8003FF is followed by 0x1F800000.
        a = 0x1F800000 + ((a + 1) & 0x3FF);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusRead8Scratchpad);

void BM_BusRead32Rom(benchmark::State& state) {
    memory_map_reset();
    uint32_t a = 0xBFC00000, sum = 0;
    for (auto _ : state) {
        sum += bus_read32(a);
        // Wraps after 512 KiB: 0xBFC7FFFC is followed by 0xBFC00000.
        a = 0xBFC00000 + ((a + 4) & 0x7FFFC);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusRead32Rom);

}  // namespace
