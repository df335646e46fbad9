// Interpreter throughput: a loop-heavy guest program (a checksum over a 1 KiB table with a call
// per pass) run by dynamic dispatch, in guest instructions per second, with the precision and
// widescreen hooks off and on. The program is the fixture GUEST_DIR/interp_bench.bin (built with
// the tests).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/callout.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/draw_distance.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/overlay/bios_backend.h"

namespace {

constexpr uint32_t ENTRY = 0x80010000;
constexpr uint32_t TABLE = 0x30000;

bool power_on() {
    memory_map_reset();
    bus_reset();
    io_dispatch_reset();
    scheduler_reset();
    scheduler_device_ops_default();
    irq_reset();
    exception_state_reset();
    interp_reset();
    icache_reset();
    callout_reset();
    dynamic_dispatch_reset();
    dispatch_reset();
    bios_dispatch_reset();
    code_guard_reset();
    ram_tracking_reset();
    draw_distance_reset();
    cpu_context_init(&g_cpu);
    g_cpu.read32 = bus_read32;
    g_cpu.write32 = bus_write32;
    g_cpu.read16 = bus_read16;
    g_cpu.write16 = bus_write16;
    g_cpu.read8 = bus_read8;
    g_cpu.write8 = bus_write8;
    g_cpu.gpr[29] = 0x801FFF00;

    std::string path = std::string(GUEST_DIR) + "/interp_bench.bin";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    size_t n = std::fread(guest_ram + (ENTRY & 0x1FFFFFFF), 1, 0x1000, f);
    std::fclose(f);
    for (uint32_t i = 0; i < 256; ++i) mem_write_le32(guest_ram + TABLE + 4 * i, i * 0x9E3779B9u);
    return n > 0;
}

void BM_InterpLoop(benchmark::State& state) {
    if (!power_on()) {
        state.SkipWithError("interp_bench.bin not built (build the tests' guest fixtures)");
        return;
    }
    interp_hooks_force(uint32_t(state.range(0)));
    const uint32_t passes = 64;
    uint64_t insns = 0;
    for (auto _ : state) {
        g_cpu.gpr[4] = passes;
        uint64_t before = dirty_counters.dirty_ram_insns;
        dispatch_dynamic(&g_cpu, ENTRY, 0);
        insns += dirty_counters.dirty_ram_insns - before;
        benchmark::DoNotOptimize(g_cpu.gpr[2]);
    }
    interp_hooks_force(0);
    state.counters["guest_ips"] = benchmark::Counter(double(insns), benchmark::Counter::kIsRate);
    state.counters["insns_per_run"] = double(insns) / double(state.iterations());
    static const char* const labels[] = {"hooks off", "precision hooks on", "widescreen hooks on",
                                         "precision and widescreen hooks on"};
    state.SetLabel(labels[state.range(0) & 3]);
}

BENCHMARK(BM_InterpLoop)
    ->Arg(0)
    ->Arg(INTERP_HOOK_PGXP)
    ->Arg(INTERP_HOOK_WIDESCREEN)
    ->Arg(INTERP_HOOK_PGXP | INTERP_HOOK_WIDESCREEN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
