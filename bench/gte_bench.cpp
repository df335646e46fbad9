// GTE command throughput: the perspective transform of three vertices and the depth-cued
// lighting of three normals, the two commands a 3D frame issues most.
#include <benchmark/benchmark.h>

#include "runtime/gte/gte.h"

namespace {

void setup(CpuContext* cpu) {
    cpu_context_init(cpu);
    gte_reset();
    const uint32_t ctrl[32] = {
        0x0FA00100, 0x00200F00, 0x0E800040, 0x01000010, 0x0F80,   // RT
        0x40, 0xFFFFFF80, 0x1200,                                  // TR
        0x08000400, 0x02000C00, 0x04000800, 0x06000200, 0x0A00,   // LLM
        0x100, 0x80, 0x40,                                         // BK
        0x10000800, 0x08001000, 0x0C000400, 0x04000C00, 0x1000,   // LCM
        0x400, 0x300, 0x200,                                       // FC
        160 << 16, 120 << 16, 300, 0xFFFFFF00, 0x01400000, 0x155, 0x100, 0,
    };
    for (uint8_t n = 0; n < 32; n++) gte_write_control(cpu, n, ctrl[n]);
    const uint32_t data[6] = {0x00400020, 0x80, 0xFFC00060, 0xFFE0, 0x0010FF80, 0x100};
    for (uint8_t n = 0; n < 6; n++) gte_write_data(cpu, n, data[n]);
    gte_write_data(cpu, GTE_RGBC, 0x30808080);
    gte_write_data(cpu, GTE_IR0, 0x800);
}

void run(benchmark::State& state, uint32_t command) {
    CpuContext cpu;
    setup(&cpu);
    for (auto _ : state) {
        gte_command(&cpu, command, 0);
        benchmark::DoNotOptimize(cpu.gte_data[GTE_SXY2]);
    }
    state.SetItemsProcessed(state.iterations());
}

// The register traffic around a transform: three vertices (MTC2/LWC2), a rotation matrix and
// translation (CTC2), then the screen FIFO and colour read back. `renormalise` runs the write
// path that re-derived the whole register file on each write, the baseline in the same run.
void writes(benchmark::State& state, bool renormalise) {
    CpuContext cpu;
    setup(&cpu);
    uint32_t v = 0x00400020;
    for (auto _ : state) {
        for (uint8_t n = 0; n < 6; n++) {
            if (renormalise) gte_normalize_registers(&cpu);
            gte_write_data(&cpu, n, v + n);
        }
        for (uint8_t n = 0; n < 8; n++) {
            if (renormalise) gte_normalize_registers(&cpu);
            gte_write_control(&cpu, n, v ^ n);
        }
        if (renormalise) gte_normalize_registers(&cpu);
        gte_write_data(&cpu, GTE_SXYP, v);
        if (renormalise) gte_normalize_registers(&cpu);
        gte_write_data(&cpu, GTE_IRGB, v & 0x7FFF);
        v += 0x00010001;
        benchmark::DoNotOptimize(gte_read_data(&cpu, GTE_SXY2));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 16);
}

void BM_RegisterWrites(benchmark::State& state) { writes(state, false); }
void BM_RegisterWritesRenormalising(benchmark::State& state) { writes(state, true); }

void BM_RTPT(benchmark::State& state) { run(state, 0x0280030); }
void BM_NCDT(benchmark::State& state) { run(state, 0x0F80416); }

}  // namespace

BENCHMARK(BM_RTPT);
BENCHMARK(BM_NCDT);
BENCHMARK(BM_RegisterWrites);
BENCHMARK(BM_RegisterWritesRenormalising);
