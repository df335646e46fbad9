// The string hook's cost in interpreted code: a call-heavy guest program (two Shift-JIS strings
// handed to a routine per pass, and a leaf call with plain numbers) run by dynamic dispatch, in
// guest instructions per second, with translation off and with a table loaded whose strings
// never match (every call scans, hashes and looks up its string arguments). The ratio benchmark
// runs both in turn within one run; the hook must keep at least half the speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/temp_dir.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/translate/xlate_hook.h"
#include "runtime/translate/xlate_setup.h"
#include "runtime/translate/xlate_tables.h"

namespace {

constexpr uint32_t ENTRY = 0x80010000;
constexpr uint32_t PASSES = 4096;

bool power_on() {
    interp_test_power_on();
    load_guest("xlate_calls.bin", ENTRY & 0x1FFFFFFF);
    return ram_word(ENTRY) != 0;
}

// A table of 2,000 entries whose source bytes the program never passes.
void load_unmatched_table(const ScopedTempDir& dir) {
    std::filesystem::create_directories(dir.path() / "translations");
    std::string text;
    char line[96];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(line, sizeof line, "[[entry]]\nsrc_hex = \"8940%04x8941\"\nen = \"Text %d\"\n", i, i);
        text += line;
    }
    if (FILE* f = std::fopen((dir.path() / "translations" / "t.toml").c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    xlate_reset();
    xlate_init(dir.path().string(), "en");
}

// One run of the program; returns the guest instructions it took.
uint64_t run_once() {
    g_cpu.gpr[4] = PASSES;
    const uint64_t before = dirty_counters.dirty_ram_insns;
    dispatch_dynamic(&g_cpu, ENTRY, 0);
    benchmark::DoNotOptimize(g_cpu.gpr[18]);
    return dirty_counters.dirty_ram_insns - before;
}

void BM_XlateHookCalls(benchmark::State& state) {
    if (!power_on()) {
        state.SkipWithError("xlate_calls.bin not built");
        return;
    }
    ScopedTempDir dir("tanvelisk-xlate-bench");
    if (state.range(0) != 0) load_unmatched_table(dir);
    else xlate_reset();
    if (state.range(0) != 0 && !xlate_apply.load()) {
        state.SkipWithError("the table did not load");
        return;
    }
    uint64_t insns = 0;
    for (auto _ : state) insns += run_once();
    state.counters["hook_calls_per_run"] = double(xlate_hook_calls()) / double(state.iterations());
    xlate_reset();
    state.counters["guest_ips"] = benchmark::Counter(double(insns), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) ? "table loaded, no string matches" : "translation off");
}

BENCHMARK(BM_XlateHookCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Both modes in turn, timed separately: ratio = instructions per second with the table loaded
// over instructions per second with translation off.
void BM_XlateHookRatio(benchmark::State& state) {
    if (!power_on()) {
        state.SkipWithError("xlate_calls.bin not built");
        return;
    }
    ScopedTempDir dir("tanvelisk-xlate-bench");
    load_unmatched_table(dir);
    using clock = std::chrono::steady_clock;
    double off_s = 0, on_s = 0;
    uint64_t off_n = 0, on_n = 0;
    for (auto _ : state) {
        // Off is what a load of an empty or switched-off table leaves: both switches clear.
        xlate_apply.store(false);
        auto t0 = clock::now();
        off_n += run_once();
        auto t1 = clock::now();
        off_s += std::chrono::duration<double>(t1 - t0).count();
        xlate_apply.store(true);
        t0 = clock::now();
        on_n += run_once();
        t1 = clock::now();
        on_s += std::chrono::duration<double>(t1 - t0).count();
    }
    xlate_reset();
    const double off_ips = double(off_n) / off_s, on_ips = double(on_n) / on_s;
    state.counters["ips_off"] = off_ips;
    state.counters["ips_on"] = on_ips;
    state.counters["ratio"] = on_ips / off_ips;
    if (on_ips < 0.5 * off_ips) state.SetLabel("BELOW 0.5x");
}

BENCHMARK(BM_XlateHookRatio)->Unit(benchmark::kMillisecond);

}  // namespace
