// Pack-mode capture costs: write notifications that overlap no snapshot, with few and with many
// snapshots held (the cost must grow with the count no worse than linearly), and a repeated
// candidate search served from the query cache against the first, uncached one.
#include <benchmark/benchmark.h>

#include <vector>

#include "render/textures/page_candidates.h"
#include "render/textures/replacement_index.h"
#include "render/textures/texhash.h"
#include "render/textures/upload_capture.h"

namespace {

struct BenchPack {
    TexturePack pack;
    std::vector<uint16_t> vram = std::vector<uint16_t>(0x80000, 0x1234);
    BenchPack() { texpack_init(&pack); }
    ~BenchPack() {
        pack.pending_sources.clear();  // nothing was sampled: nothing to dump
        pack.upload_snapshots.clear();
        texpack_destroy(&pack);
    }
};

// 100,000 writes below the snapshots, which sit in lines 0..7.
void BM_WritesMissingSnapshots(benchmark::State& state) {
    BenchPack b;
    const int held = int(state.range(0));
    for (int i = 0; i < held; i++)
        texpack_capture_upload(&b.pack, uint32_t(i % 1024), uint32_t(i / 1024), 1, 1, b.vram.data(), 0x80000);
    if (b.pack.upload_snapshots.size() != size_t(held)) state.SkipWithError("snapshots not held");
    for (auto _ : state)
        for (int i = 0; i < 100000; i++) texpack_capture_write(&b.pack, uint32_t(i & 511), 300, 8, 8);
    state.counters["snapshots"] = double(b.pack.upload_snapshots.size());
}
BENCHMARK(BM_WritesMissingSnapshots)->Arg(256)->Arg(8192)->Unit(benchmark::kMillisecond);

// One texture-page replacement over a 256 x 256 C16 page; arg 0 drops the caches every time.
void BM_PageCandidates(benchmark::State& state) {
    BenchPack b;
    DumpKey key;
    key.texture_hash = texhash_vram_rect(b.vram.data(), 0x80000, 0, 0, 256, 256);
    key.is_page = 1, key.mode = 2, key.width = 256, key.height = 256, key.region_width = 256, key.region_height = 256;
    texpack_index_add(b.pack, key, "page.png");
    SampledRegion r;
    r.mode = 2, r.u_max = 255, r.v_max = 255, r.vram = b.vram.data(), r.vram_pixels = 0x80000;
    ReplacementCandidate out[kCandidatesMax];
    uint64_t n = 0;
    const bool cached = state.range(0) != 0;
    for (auto _ : state) {
        if (!cached) {
            b.pack.page_query_cache.clear();
            b.pack.hash_cache.clear();
        }
        if (texpack_page_candidates(&b.pack, &r, 0, out, kCandidatesMax, &n) != 1) state.SkipWithError("no candidate");
    }
}
BENCHMARK(BM_PageCandidates)->Arg(0)->Arg(1);

}  // namespace
