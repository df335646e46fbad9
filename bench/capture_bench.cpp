// Cost of an overlay capture snapshot on the emulation thread: capture_snapshot_new over 8 MB of
// RAM (the copies of RAM and the 1.25 MB of execution bitmaps, and the page list) against a plain
// copy of the same bytes into fresh buffers, in the same run. The snapshot must stay within 1.5x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/overlay_capture.h"

namespace {

void eight_mb_with_code() {
    guest_ram_size = GUEST_RAM_CAPACITY;
    ram_mirror_mask = GUEST_RAM_CAPACITY - 1;
    for (uint32_t i = 0; i < GUEST_RAM_CAPACITY; i += 4) mem_write_le32(guest_ram + i, i * 2654435761u);
    for (uint32_t w = 0; w < 65536; w += 3) executed_word_bitmap[w] = 0x11111111u;
}

void BM_SnapshotNew(benchmark::State& state) {
    eight_mb_with_code();
    for (auto _ : state) {
        CaptureSnapshot* s = capture_snapshot_new(0, guest_ram_size);
        if (s == nullptr) state.SkipWithError("no memory");
        benchmark::DoNotOptimize(s);
        capture_snapshot_free(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (GUEST_RAM_CAPACITY + 5 * 65536 * 4));
}
BENCHMARK(BM_SnapshotNew)->Unit(benchmark::kMicrosecond);

// The same bytes copied into freshly allocated buffers, nothing else.
void BM_PlainCopy(benchmark::State& state) {
    eight_mb_with_code();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> ram(new uint8_t[GUEST_RAM_CAPACITY]);
        std::unique_ptr<uint32_t[]> maps(new uint32_t[5 * 65536]);
        std::memcpy(ram.get(), guest_ram, GUEST_RAM_CAPACITY);
        std::memcpy(maps.get(), entry_bitmap, 65536 * 4);
        std::memcpy(maps.get() + 65536, entry_segment_bitmaps, 3 * 65536 * 4);
        std::memcpy(maps.get() + 4 * 65536, executed_word_bitmap, 65536 * 4);
        benchmark::DoNotOptimize(ram.get());
        benchmark::DoNotOptimize(maps.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (GUEST_RAM_CAPACITY + 5 * 65536 * 4));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
