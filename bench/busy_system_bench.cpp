// A guest program that never idles (GUEST_DIR/busy_system.bin: LZ-style decompression of 64 KiB,
// a GTE transform pass with RTPT, NCLIP, AVSZ3 and NCDS filling an ordering table, a copy loop,
// the display list by linked-list DMA every frame, VBlank interrupts on) run through the whole
// machine on the ROM demo's set-up: host frames per second and the ratio to a real console's 60.
// The second argument 1 runs the interpreter's step-by-step reference path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mods/mod_attach.h"
#include "rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/run_loop.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

// The program attaches the mod runtime to the runtime's seams first thing; so does the benchmark.
[[maybe_unused]] const bool mods_attached = (mods_runtime_attach(), true);

constexpr uint32_t FRAMES = 120;
constexpr uint32_t ENTRY = 0x80010000;
constexpr uint32_t LZ_SRC = 0x100000, LZ_DST = 0x110000, LZ_BYTES = 0x10000;
constexpr uint32_t VERTICES = 0x130000, TRIANGLES = 512;

// An LZ stream (the guest's format) and the 64 KiB it decodes to.
void make_lz(std::vector<uint8_t>* stream, std::vector<uint8_t>* out) {
    std::mt19937 rng(22);
    while (out->size() < LZ_BYTES) {
        if (out->size() < 16 || rng() % 3 == 0) {
            const uint32_t n = 1 + rng() % 24;
            stream->push_back(uint8_t(n - 1));
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t b = uint8_t(rng() % 7 == 0 ? rng() : 'a' + rng() % 16);
                stream->push_back(b);
                out->push_back(b);
            }
        } else {
            const uint32_t len = 3 + rng() % 60;
            const uint32_t max_dist = out->size() < 4096 ? uint32_t(out->size()) : 4096;
            const uint32_t dist = 1 + rng() % max_dist;
            stream->push_back(uint8_t(0x80 | (len - 3)));
            stream->push_back(uint8_t(dist));
            stream->push_back(uint8_t(dist >> 8));
            for (uint32_t i = 0; i < len; ++i) out->push_back((*out)[out->size() - dist]);
        }
    }
}

struct Run {
    uint32_t frames;
};
Run run{};

void host_frame() {
    run.frames += 1;
    if (run.frames == FRAMES) scheduler_request_stop();
}

bool load_program(const std::vector<uint8_t>& stream) {
    const std::string path = std::string(GUEST_DIR) + "/busy_system.bin";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const size_t n = std::fread(guest_ram + (ENTRY & 0x1FFFFFFF), 1, 0xF000, f);
    std::fclose(f);
    std::copy(stream.begin(), stream.end(), guest_ram + LZ_SRC);
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < TRIANGLES * 3; ++i) {
        const int32_t x = int32_t(rng() % 400) - 200, y = int32_t(rng() % 300) - 150, z = int32_t(rng() % 2000);
        mem_write_le32(guest_ram + VERTICES + 8 * i, uint32_t(x & 0xFFFF) | uint32_t(y) << 16);
        mem_write_le32(guest_ram + VERTICES + 8 * i + 4, uint32_t(z));
    }
    return n > 0;
}

void BM_BusySystemFrames(benchmark::State& state) {
    std::vector<uint8_t> stream, expect;
    make_lz(&stream, &expect);
    interp_reference_set(state.range(0) != 0);
    uint64_t passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rom_demo_power_on(false);
        if (!load_program(stream)) {
            state.SkipWithError("busy_system.bin not built");
            break;
        }
        run = Run{};
        gpu_set_present_callback(host_frame);
        g_cpu.pc = ENTRY;
        state.ResumeTiming();
        scheduler_run(&g_cpu);
        state.PauseTiming();
        scheduler_clear_stop();
        gpu_set_present_callback(nullptr);
        const uint32_t done = rom_demo_word(ROM_FRAME_COUNT);
        passes += done;
        const bool decoded = std::equal(expect.begin(), expect.begin() + LZ_BYTES, guest_ram + LZ_DST);
        state.ResumeTiming();
        if (run.frames != FRAMES || done == 0 || !decoded) {
            state.SkipWithError("the guest program did not run its passes");
            break;
        }
    }
    interp_reference_from_env();
    const double frames = double(state.iterations()) * FRAMES;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / 60.0, benchmark::Counter::kIsRate);
    state.counters["passes_per_frame"] = double(passes) / frames;
    state.SetLabel(state.range(0) ? "reference path" : "blocks");
}
BENCHMARK(BM_BusySystemFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
