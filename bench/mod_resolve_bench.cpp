// Mod resolution costs: verifying a 256 MiB donor file against one SHA-256 pass over the same
// bytes already in memory (the verification should reach at least half that throughput: it
// reads the file once into its final buffer and hashes it once), and the patch and overlay
// merges over 1,000 and 10,000 writes of one target (quadratic by design).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mods/donor_media.h"
#include "mods/mod_patch_assembly.h"
#include "mods/mod_plan_entries.h"
#include "runtime/cdrom/hash.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

constexpr size_t kDonorBytes = size_t(256) << 20;

// The donor file, written once per process into a temporary folder and removed at exit.
struct BenchDonor {
    std::string dir, path, digest;
    std::vector<uint8_t> bytes;
    bool ok = false;

    BenchDonor() {
        std::random_device rd;
        dir = (fs::temp_directory_path() / ("tanvelisk-donor-bench-" + std::to_string(rd()))).string();
        fs::create_directories(dir);
        path = dir + "/donor.bin";
        bytes.resize(kDonorBytes);
        std::mt19937_64 rng(5);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t v = rng();
            for (int k = 0; k < 8; ++k) bytes[i + k] = uint8_t(v >> (8 * k));
        }
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f) std::fclose(f);
        uint8_t d[32];
        hash_buffer_sha256(bytes.data(), bytes.size(), d);
        digest = sha256_hex(d);
    }
    ~BenchDonor() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

BenchDonor& donor() {
    static BenchDonor d;
    return d;
}

double seconds_of(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both measured in the same run, best of the iterations each; ratio = verify / hash throughput.
void BM_DonorVerifyAgainstHash(benchmark::State& state) {
    BenchDonor& d = donor();
    if (!d.ok) {
        state.SkipWithError("cannot write the donor file");
        return;
    }
    double best_hash = 1e9, best_verify = 1e9;
    for (auto _ : state) {
        best_hash = std::min(best_hash, seconds_of([&] {
            uint8_t digest[32];
            hash_buffer_sha256(d.bytes.data(), d.bytes.size(), digest);
            benchmark::DoNotOptimize(digest);
        }));
        DonorMedia media;
        std::string error;
        bool ok = false;
        best_verify = std::min(best_verify, seconds_of([&] { ok = donor_media_verify(d.path, "file", kDonorBytes, d.digest, media, &error); }));
        if (!ok) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    const double mib = double(kDonorBytes) / 1048576.0;
    state.counters["hash_MiBps"] = mib / best_hash;
    state.counters["verify_MiBps"] = mib / best_verify;
    state.counters["ratio"] = best_hash / best_verify;   // at least 0.5 expected
}
BENCHMARK(BM_DonorVerifyAgainstHash)->Iterations(4)->Unit(benchmark::kMillisecond);

// Runs one merge over a fresh copy of the prepared plan per iteration (the copy is not timed).
void run_merge(benchmark::State& state, const ModResolution& prepared, void (*merge)(ModResolution&)) {
    for (auto _ : state) {
        state.PauseTiming();
        ModResolution r;
        r.patches = prepared.patches;
        r.overlays = prepared.overlays;
        state.ResumeTiming();
        merge(r);
        benchmark::DoNotOptimize(r.patches.size() + r.overlays.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// n whole writes of four bytes, 8 bytes apart: none overlap, so every pair is compared.
void BM_PatchMerge(benchmark::State& state) {
    ModResolution prepared;
    for (size_t i = 0; i < size_t(state.range(0)); ++i) {
        ModPlanPatch w;
        w.address = 0x80010000 + i * 8;
        w.expected = {0, 0, 0, uint8_t(i)};
        w.replacement = {1, 2, 3, uint8_t(i)};
        w.package_id = "p";
        w.feature_id = "f";
        prepared.patches.push_back(std::move(w));
    }
    run_merge(state, prepared, mod_plan_merge_patches);
}
BENCHMARK(BM_PatchMerge)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// n overlays of 2,048 bytes, one per raw sector: none overlap.
void BM_OverlayMerge(benchmark::State& state) {
    ModResolution prepared;
    for (size_t i = 0; i < size_t(state.range(0)); ++i) {
        ModPlanOverlay o;
        o.target = MOD_TARGET_DISC_RAW;
        o.offset = i * 2352;
        o.payload.assign(2048, uint8_t(i));
        o.package_id = "p";
        o.feature_id = "f";
        prepared.overlays.push_back(std::move(o));
    }
    run_merge(state, prepared, mod_plan_merge_overlays);
}
BENCHMARK(BM_OverlayMerge)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
