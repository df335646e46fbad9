// Costs of the native overlay dispatch, each compared within one run:
//  - the ROM demo with the overlay runtime initialised on an empty cache against the runtime not
//    initialised, in guest instructions per second (every dispatch and every interpreted call
//    asks the dispatcher; the runtime must keep at least 0.9x);
//  - a 64-instruction function called natively from a shard through the dispatcher (tcc, and
//    gcc as the tool chain's better backend) against interpreted by dynamic dispatch, in calls
//    per second (native at least 5x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "common/temp_dir.h"
#include "rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/overlay_candidates.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_manifest.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/overlay/overlay_testlib.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr uint32_t FRAMES = 120;

// One demo run of FRAMES frames; the guest instructions it took.
uint64_t demo_run(bool overlay_on, const std::string& root, double* seconds) {
    rom_demo_power_on(false);
    overlay_runtime_reset();
    if (overlay_on) overlay_runtime_init(root.c_str(), "game", 0xC0FFEE01);
    const uint64_t before = dirty_counters.dirty_ram_insns;
    const auto t0 = clock_type::now();
    rom_demo_run(FRAMES);
    *seconds += std::chrono::duration<double>(clock_type::now() - t0).count();
    const uint64_t n = dirty_counters.dirty_ram_insns - before;
    overlay_runtime_reset();
    return n;
}

void BM_OverlayRuntimeOnRomDemo(benchmark::State& state) {
    ScopedTempDir dir("tanvelisk-ovl-bench");
    double off_s = 0, on_s = 0;
    uint64_t off_n = 0, on_n = 0;
    for (auto _ : state) {
        off_n += demo_run(false, dir.path().string(), &off_s);
        on_n += demo_run(true, dir.path().string(), &on_s);
    }
    const double off_ips = double(off_n) / off_s, on_ips = double(on_n) / on_s;
    state.counters["ips_off"] = off_ips;
    state.counters["ips_on"] = on_ips;
    state.counters["ratio"] = on_ips / off_ips;
    if (on_ips < 0.9 * off_ips) state.SetLabel("BELOW 0.9x");
}
BENCHMARK(BM_OverlayRuntimeOnRomDemo)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr uint32_t F_LONG = 0x80110080;   // v0 = a0 + 61 * a1 in 64 instructions
constexpr uint32_t RET = 0x80110F00;
constexpr uint32_t CALLS = 20000;

// Calls per second of F_LONG: natively, each call is the dispatcher's (what dynamic dispatch and
// the interpreter's call hook ask); interpreted (native execution off), dynamic dispatch runs the
// 64 instructions.
double call_rate(bool native) {
    const auto t0 = clock_type::now();
    for (uint32_t i = 0; i < CALLS; ++i) {
        g_cpu.gpr[4] = i;
        g_cpu.gpr[5] = 3;
        g_cpu.gpr[31] = RET;
        g_cpu.pc = 0;
        if (!native || !overlay_native_dispatch(&g_cpu, F_LONG)) dispatch_dynamic(&g_cpu, F_LONG, RET);
        benchmark::DoNotOptimize(g_cpu.gpr[2]);
    }
    return double(CALLS) / std::chrono::duration<double>(clock_type::now() - t0).count();
}

void BM_NativeAgainstInterpretedCalls(benchmark::State& state) {
    const char* compiler = state.range(0) ? "gcc" : "tcc";
    state.SetLabel(compiler);
    overlay_test_power_on();
    load_guest("ovl_dispatch_bench_funcs.bin", 0x110000);
    const OverlayTestCache cache = overlay_test_cache();
    overlay_test_init(cache);
    const std::pair<uint32_t, uint32_t> range = {F_LONG, 256};
    const std::string path = cache.tree(compiler) + "/00110000_00000001.so";
    std::string log;
    // Straight-line code as a recompiler writes it, charging the 64 cycles the interpreter does.
    // Guest registers live in locals between the loads and stores of the context.
    std::string body = "uint32_t* r = c->gpr; uint32_t a1 = r[5], v0 = r[4];";
    for (int i = 0; i < 61; ++i) body += " v0 = v0 + a1;";
    body += " r[2] = v0; c->pc = r[31]; pending += 64;";
    if (!build_shard(compiler, shard_source(shard_func(F_LONG, body)), path, &log)) {
        state.SkipWithError(("the compiler failed: " + log).c_str());
        return;
    }
    write_file_text(shard_sidecar(path, ".ranges"), manifest_text({{F_LONG, ram_ranges_crc({range}), {range}}}));
    if (overlay_dll_load(path.c_str(), nullptr) <= 0) {
        state.SkipWithError("the shard did not load");
        return;
    }
    g_cpu.gpr[29] = 0x801FFF00;
    double native = 0, interp = 0;
    for (auto _ : state) {
        overlay_native_exec_set(1);
        native += call_rate(true);
        overlay_native_exec_set(0);
        interp += call_rate(false);
    }
    overlay_native_exec_set(1);
    state.counters["native_calls_per_s"] = native / double(state.iterations());
    state.counters["interp_calls_per_s"] = interp / double(state.iterations());
    state.counters["ratio"] = native / interp;
    if (g_cpu.gpr[2] != CALLS - 1 + 61 * 3) {
        state.SkipWithError("the last call did not compute a0 + 61 * 3");
        return;
    }
    if (native < 5 * interp) state.SetLabel(std::string(compiler) + " BELOW 5x");
}
BENCHMARK(BM_NativeAgainstInterpretedCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
