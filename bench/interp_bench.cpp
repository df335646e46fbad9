// Interpreter throughput: a loop-heavy guest program (a checksum over a 1 KiB table with a call
// per pass) run by dynamic dispatch, in guest instructions per second, with the precision and
// widescreen hooks off and on; and an 8 K-instruction straight-line body, warm (decoded once) and
// cold (every decode forgotten before each run); and the loop program with mod hooks installed at
// PCs it never reaches, against none in the same run; and with a game's widescreen sites
// configured, against none. The loop program is the fixture
// GUEST_DIR/interp_bench.bin (built with the tests).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mods/mod_attach.h"
#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_plugin_registry.h"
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
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen_setup.h"
#include "runtime/gte/widescreen_sites.h"
#include "runtime/overlay/bios_backend.h"

namespace {

// The program attaches the mod runtime to the runtime's seams first thing; so does the benchmark.
[[maybe_unused]] const bool mods_attached = (mods_runtime_attach(), true);

constexpr uint32_t ENTRY = 0x80010000;
constexpr uint32_t TABLE = 0x30000;

bool power_on(const char* program = "interp_bench.bin") {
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

    std::string path = std::string(GUEST_DIR) + "/" + program;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    size_t n = std::fread(guest_ram + (ENTRY & 0x1FFFFFFF), 1, 0x1000, f);
    std::fclose(f);
    for (uint32_t i = 0; i < 256; ++i) mem_write_le32(guest_ram + TABLE + 4 * i, i * 0x9E3779B9u);
    return n > 0;
}

// Runs the loop program (64 passes) once per iteration and reports guest instructions per second.
void run_loop_program(benchmark::State& state) {
    uint64_t insns = 0;
    for (auto _ : state) {
        g_cpu.gpr[4] = 64;
        uint64_t before = dirty_counters.dirty_ram_insns;
        dispatch_dynamic(&g_cpu, ENTRY, 0);
        insns += dirty_counters.dirty_ram_insns - before;
        benchmark::DoNotOptimize(g_cpu.gpr[2]);
    }
    state.counters["guest_ips"] = benchmark::Counter(double(insns), benchmark::Counter::kIsRate);
    state.counters["insns_per_run"] = double(insns) / double(state.iterations());
}

void BM_InterpLoop(benchmark::State& state) {
    if (!power_on()) {
        state.SkipWithError("interp_bench.bin not built (build the tests' guest fixtures)");
        return;
    }
    interp_hooks_force(uint32_t(state.range(0)));
    interp_reference_set(state.range(1) != 0);
    run_loop_program(state);
    interp_hooks_force(0);
    interp_reference_from_env();
    static const char* const labels[] = {"hooks off", "precision hooks on", "widescreen hooks on",
                                         "precision and widescreen hooks on"};
    state.SetLabel(std::string(labels[state.range(0) & 3]) + (state.range(1) ? ", reference path" : ", blocks"));
}

// CPU-heavy code with calls (cpu_heavy_bench.bin): a table-driven bit decoder with two calls per
// symbol and a loop of leaf calls through a function table, with loads and stores next to and in
// the delay slots of returns. Argument: 1 runs the step-by-step reference path, 0 the blocks;
// their ratio in one run is the figure.
void BM_InterpCpuHeavy(benchmark::State& state) {
    if (!power_on("cpu_heavy_bench.bin")) {
        state.SkipWithError("cpu_heavy_bench.bin not built (build the tests' guest fixtures)");
        return;
    }
    uint32_t x = 0x2545F491u;
    for (uint32_t i = 0; i < 1028; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        guest_ram[0x30000 + i] = uint8_t(x);
    }
    for (uint32_t i = 0; i < 256; ++i)
        mem_write_le32(guest_ram + 0x34000 + 4 * i, ((1 + (i * 7) % 8) << 16) | (i ^ 0x5A));
    interp_reference_set(state.range(0) != 0);
    run_loop_program(state);
    interp_reference_from_env();
    state.SetLabel(state.range(0) ? "reference path" : "blocks");
}

BENCHMARK(BM_InterpCpuHeavy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Second argument: 1 runs the step-by-step reference path instead of the decoded blocks.
BENCHMARK(BM_InterpLoop)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({INTERP_HOOK_PGXP, 0})
    ->Args({INTERP_HOOK_WIDESCREEN, 0})
    ->Args({INTERP_HOOK_PGXP | INTERP_HOOK_WIDESCREEN, 0})
    ->Unit(benchmark::kMillisecond);

// The loop program with the precision engine really running (records written by every hooked
// instruction), against hooks off in the same run. Argument: 0 off, 1 precision on with
// cpu_mode off, 2 precision on with cpu_mode on.
void BM_InterpPrecision(benchmark::State& state) {
    if (!power_on()) {
        state.SkipWithError("interp_bench.bin not built (build the tests' guest fixtures)");
        return;
    }
    const int64_t mode = state.range(0);
    pgxp_reset();
    if (mode > 0 && !pgxp_enable(1)) {
        state.SkipWithError("precision shadow could not be allocated");
        return;
    }
    pgxp_set_cpu_mode(mode == 2);
    run_loop_program(state);
    pgxp_reset();
    static const char* const labels[] = {"hooks off", "precision on, cpu_mode off", "precision on, cpu_mode on"};
    state.SetLabel(labels[mode]);
}

BENCHMARK(BM_InterpPrecision)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The loop program with a game's widescreen sites configured (1: full site lists and automatic
// screen-width recognition, none of the sites in the loop) against none (0) in the same run.
void BM_InterpWidescreenSites(benchmark::State& state) {
    if (!power_on()) {
        state.SkipWithError("interp_bench.bin not built (build the tests' guest fixtures)");
        return;
    }
    ws_sites_reset();
    if (state.range(0) != 0) {
        std::vector<uint32_t> sites(WS_SITE_LIST_CAP);
        for (uint32_t i = 0; i < sites.size(); ++i) sites[i] = 0x80040000 + 4 * i;
        ws_set_bias_slti_range_sites(sites.data(), int(sites.size()), sites.data(), 64, sites.data(), 64);
        ws_set_branch_sites(sites.data(), 64, sites.data(), 64, sites.data(), 64);
        ws_set_clip_edge_x_load_sites(sites.data(), 64, 320);
        ws_set_auto_flags(true, false);
    }
    run_loop_program(state);
    ws_sites_reset();
    state.SetLabel(state.range(0) ? "widescreen sites on" : "no widescreen sites");
}

BENCHMARK(BM_InterpWidescreenSites)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The loop program with no mod hooks (0) and with 100 function hooks and 16 word hooks of one
// plug-in at PCs the loop never reaches (1): every taken branch still asks the function-hook
// filter, and the blocks are decoded with the word hooks in force.
void hook_entry(CpuContext*, uint32_t) {}
void hook_word(CpuContext*, uint32_t) {}

void BM_InterpModHooks(benchmark::State& state) {
    if (!power_on()) {
        state.SkipWithError("interp_bench.bin not built (build the tests' guest fixtures)");
        return;
    }
    static std::vector<TanveliskV4::ModPlanPlugin> plugins(1);
    plugins[0].plugin_id = "bench.hooks";
    mod_plan_hooks_clear();
    if (state.range(0) != 0) {
        for (uint32_t i = 0; i < 100; ++i) TanveliskV4::mod_plugin_add_entry_hook("bench.hooks", 0x80100000 + 0x40 * i, hook_entry);
        for (uint32_t i = 0; i < 16; ++i)
            TanveliskV4::mod_plugin_add_word_hook("bench.hooks", 0x80110000 + 4 * i, 0, hook_word);
        mod_plan_hooks_install(plugins);
        if (mod_function_hook_total() != 100 || mod_word_hook_count() != 16) {
            state.SkipWithError("hooks not installed");
            return;
        }
    }
    run_loop_program(state);
    mod_plan_hooks_clear();
    state.SetLabel(state.range(0) ? "100 function hooks, 16 word hooks" : "no mod hooks");
}

BENCHMARK(BM_InterpModHooks)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The straight-line body at 0x80040000: 1,024 copies of eight ALU, load and store instructions
// over the table, then a jump to PC 0.
constexpr uint32_t LINE_ENTRY = 0x80040000;
constexpr uint32_t LINE_INSNS = 8192;

constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}

void place_straight_line() {
    const uint32_t body[8] = {
        r_type(8, 9, 8, 0, 0x21),    // addu t0, t0, t1
        r_type(9, 10, 9, 0, 0x26),   // xor t1, t1, t2
        r_type(0, 8, 10, 3, 0x00),   // sll t2, t0, 3
        i_type(0x09, 11, 11, 7),     // addiu t3, t3, 7
        i_type(0x23, 16, 12, 0),     // lw t4, 0(s0)
        r_type(0, 12, 13, 2, 0x02),  // srl t5, t4, 2
        i_type(0x2B, 16, 13, 4),     // sw t5, 4(s0)
        r_type(13, 8, 14, 0, 0x25),  // or t6, t5, t0
    };
    uint32_t a = LINE_ENTRY & 0x1FFFFFFF;
    for (uint32_t i = 0; i < LINE_INSNS; ++i, a += 4) mem_write_le32(guest_ram + a, body[i & 7]);
    mem_write_le32(guest_ram + a, 0x00000008);   // jr zero
    mem_write_le32(guest_ram + a + 4, 0);
}

void BM_InterpStraightLine(benchmark::State& state) {
    if (!power_on()) {
        state.SkipWithError("interp_bench.bin not built (build the tests' guest fixtures)");
        return;
    }
    place_straight_line();
    const bool cold = state.range(0) != 0;
    interp_reference_set(state.range(1) != 0);
    uint64_t insns = 0;
    for (auto _ : state) {
        if (cold) interp_decode_cache_flush();
        g_cpu.gpr[16] = 0x80030000;
        uint64_t before = dirty_counters.dirty_ram_insns;
        dispatch_dynamic(&g_cpu, LINE_ENTRY, 0);
        insns += dirty_counters.dirty_ram_insns - before;
        benchmark::DoNotOptimize(g_cpu.gpr[14]);
    }
    interp_reference_from_env();
    state.counters["guest_ips"] = benchmark::Counter(double(insns), benchmark::Counter::kIsRate);
    state.counters["insns_per_run"] = double(insns) / double(state.iterations());
    state.SetLabel(std::string(cold ? "cold" : "warm") + (state.range(1) ? ", reference path" : ", blocks"));
}

BENCHMARK(BM_InterpStraightLine)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
