// The derived-disc service's cost on the drive's sector reads: every sector of a raw Mode 2 disc
// read through the disc access layer with the service off, and on with an active plan holding
// 10,000 patched sectors elsewhere on the disc (each read then looks its LBA up in the raw and
// the user indexes). The ratio benchmark runs both in turn within one run; the service must keep
// at least 0.8x the rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "mods/mod_activation.h"
#include "mods/mod_attach.h"
#include "mods/mod_runtime.h"
#include "runtime/cdrom/cdrom_disc_access.h"
#include "runtime/cdrom/disc_testlib.h"

using namespace TanveliskV4;

namespace {

// The program attaches the mod runtime to the runtime's seams first thing; so does the benchmark.
[[maybe_unused]] const bool mods_attached = (mods_runtime_attach(), true);

constexpr uint32_t kSectors = 2000;

struct BenchDisc {
    TempDir dir;
    DiscImage* img = nullptr;
    BenchDisc() {
        write_file(dir / "b.bin", raw_from_iso(pattern_bytes(size_t(kSectors) * 2048, 9), 2));
        write_text(dir / "b.cue", "FILE \"b.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        img = cdrom_disc_open((dir / "b.cue").c_str());
    }
    ~BenchDisc() { cdrom_disc_free(img); }
};

// 5,000 raw and 5,000 user patches on sectors past the ones read.
bool activate_plan() {
    ModRuntime& rt = mod_runtime();
    rt = ModRuntime{};
    rt.plan_ready = true;
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'b');
    for (uint32_t i = 0; i < 10000; ++i) {
        ModPlanPatch p;
        const bool raw = i % 2 == 0;
        p.target = raw ? MOD_TARGET_DISC_RAW : MOD_TARGET_DISC_USER;
        p.address = uint64_t(kSectors + 100 + i) * (raw ? 2352 : 2048) + 40;
        p.expected = {0};
        p.replacement = {1};
        plan.patches.push_back(p);
    }
    std::string error;
    return mod_features_activate(std::move(plan), false, false, &error) && rt.raw_patch_index.size() == 5000;
}

uint64_t read_all(DiscImage* img) {
    uint8_t frame[2352];
    uint64_t sum = 0;
    for (uint32_t lba = 0; lba < kSectors; ++lba) {
        cdrom_disc_read_2352(img, int32_t(lba), frame, sizeof frame);
        sum += frame[100];
    }
    benchmark::DoNotOptimize(sum);
    return kSectors;
}

void BM_DerivedDiscReads(benchmark::State& state) {
    BenchDisc disc;
    if (disc.img == nullptr || !activate_plan()) {
        state.SkipWithError("bench disc or plan not set up");
        return;
    }
    mod_runtime().disc_service_on = state.range(0) != 0;
    uint64_t sectors = 0;
    for (auto _ : state) sectors += read_all(disc.img);
    state.counters["sectors_per_s"] = benchmark::Counter(double(sectors), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) ? "service on, 10,000 patched sectors elsewhere" : "service off");
    mod_runtime().disc_service_on = false;
    mod_runtime().plan_ready = false;
}

BENCHMARK(BM_DerivedDiscReads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DerivedDiscRatio(benchmark::State& state) {
    BenchDisc disc;
    if (disc.img == nullptr || !activate_plan()) {
        state.SkipWithError("bench disc or plan not set up");
        return;
    }
    using clock = std::chrono::steady_clock;
    double off_s = 0, on_s = 0;
    uint64_t off_n = 0, on_n = 0;
    for (auto _ : state) {
        mod_runtime().disc_service_on = false;
        auto t0 = clock::now();
        off_n += read_all(disc.img);
        auto t1 = clock::now();
        off_s += std::chrono::duration<double>(t1 - t0).count();
        mod_runtime().disc_service_on = true;
        t0 = clock::now();
        on_n += read_all(disc.img);
        t1 = clock::now();
        on_s += std::chrono::duration<double>(t1 - t0).count();
    }
    mod_runtime().disc_service_on = false;
    mod_runtime().plan_ready = false;
    const double off_rate = double(off_n) / off_s, on_rate = double(on_n) / on_s;
    state.counters["rate_off"] = off_rate;
    state.counters["rate_on"] = on_rate;
    state.counters["ratio"] = on_rate / off_rate;
    if (on_rate < 0.8 * off_rate) state.SetLabel("BELOW 0.8x");
}

BENCHMARK(BM_DerivedDiscRatio)->Unit(benchmark::kMillisecond);

}  // namespace
