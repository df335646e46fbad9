// Upload tracker write path with 2,000 tracked uploads: writes beside every upload (outside the
// union of their bounds) against the same writes on an empty tracker, and writes that land among
// the uploads against a plain loop that tests the write against every upload's bounds.
#include "render/textures/upload_tracker.h"
#include "render/textures/asset_root.h"
#include "render/textures/asset_root_match.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int kColumns = 50, kRows = 40;  // 2,000 uploads of 8 x 8, 20 x 12 apart
constexpr int kWrites = 1000000;          // write notifications per iteration

struct Write {
    uint32_t x, y, w, h;
};

// The tracker with 2,000 uploads, made once per run.
UploadTracker* tracked() {
    static UploadTracker* t = [] {
        UploadTracker* tr = tracker_create();
        std::vector<uint16_t> px(64, 0x1234);
        for (int r = 0; r < kRows; r++)
            for (int c = 0; c < kColumns; c++) tracker_record_upload(tr, c * 20, r * 12, 8, 8, px.data(), px.size(), nullptr);
        if (tracker_upload_count(tr) != size_t(kColumns * kRows)) std::abort();
        return tr;
    }();
    return t;
}

// 1,024 writes made by f from their number.
template <typename F>
std::vector<Write> make_writes(F f) {
    std::vector<Write> out;
    for (uint32_t i = 0; i < 1024; i++) out.push_back(f(i));
    return out;
}

// Writes inside VRAM that miss the uploads' union (0, 0, 988, 476): right of it or below it.
const std::vector<Write>& miss_writes() {
    static const std::vector<Write> w = make_writes([](uint32_t i) {
        return (i & 1) ? Write{988 + (i * 7) % 28, (i * 13) % 500, 1 + i % 8, 1 + i % 12}
                       : Write{(i * 29) % 1000, 476 + (i * 5) % 28, 1 + i % 24, 1 + i % 8};
    });
    return w;
}

// Writes in the gaps between neighbouring uploads: inside the union, touching no upload.
const std::vector<Write>& among_writes() {
    static const std::vector<Write> w = make_writes([](uint32_t i) {
        const uint32_t c = (i * 7) % (kColumns - 1), r = (i * 11) % kRows;
        return Write{c * 20 + 9, r * 12 + (i % 4), 1 + i % 10, 1 + i % 8};
    });
    return w;
}

void run_writes(benchmark::State& state, UploadTracker* t, const std::vector<Write>& writes) {
    for (auto _ : state) {
        for (int i = 0; i < kWrites; i++) {
            const Write& w = writes[i & 1023];
            tracker_invalidate(t, w.x, w.y, w.w, w.h);
        }
        benchmark::ClobberMemory();
    }
    if (tracker_upload_count(tracked()) != size_t(kColumns * kRows) || tracked()->uploads[0].pieces.size() != 1)
        state.SkipWithError("a write cut a tracked upload");
    state.SetItemsProcessed(int64_t(state.iterations()) * kWrites);
}

void BM_WriteMissEmptyTracker(benchmark::State& state) {
    UploadTracker* empty = tracker_create();
    run_writes(state, empty, miss_writes());
    tracker_destroy(empty);
}

void BM_WriteMissTracked2000(benchmark::State& state) { run_writes(state, tracked(), miss_writes()); }

void BM_WriteAmongTracked2000(benchmark::State& state) { run_writes(state, tracked(), among_writes()); }

// The same writes tested against every upload's bounds in turn.
void BM_WriteAmongPlainLoop2000(benchmark::State& state) {
    std::vector<UploadRect> bounds;
    for (const TrackedUpload& u : tracked()->uploads) bounds.push_back(u.bounds);
    const std::vector<Write>& writes = among_writes();
    for (auto _ : state) {
        uint64_t hits = 0;
        for (int i = 0; i < kWrites; i++) {
            const Write& w = writes[i & 1023];
            for (const UploadRect& b : bounds)
                hits += (w.x < b.x + b.w && b.x < w.x + w.w && w.y < b.y + b.h && b.y < w.y + w.h) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWrites);
}

// Asset-root lookups of textured draws: 15-bit samples of the 2,000 tracked uploads, each with a
// replacement image, every one covered by exactly one upload (the path of every matched draw).
void BM_AssetRootMatchTracked2000(benchmark::State& state) {
    UploadTracker* t = tracked();
    for (const TrackedUpload& u : t->uploads) {
        ReplacementFile f;
        f.upload_crc = u.crc;
        t->images[uint64_t(u.crc) << 32] = f;
    }
    std::vector<uint16_t> vram(kSampledVramPixels);
    constexpr int kLookups = 100000;
    std::vector<SampledRegion> samples;
    for (uint32_t i = 0; i < 1024; i++) {
        uint32_t c = (i * 7) % kColumns, r = (i * 11) % kRows;
        if ((r * 12) % 256 > 248) r--;   // the upload at y 252 lies across two texture pages
        const uint32_t x = c * 20, y = r * 12;
        SampledRegion s;
        s.page_x = uint16_t(x & ~63u), s.page_y = uint16_t(y & 256), s.mode = 2;
        s.u_min = uint8_t(x - s.page_x + i % 4), s.u_max = uint8_t(x - s.page_x + 7);
        s.v_min = uint8_t(y - s.page_y + i % 3), s.v_max = uint8_t(y - s.page_y + 7);
        s.vram = vram.data(), s.vram_pixels = uint32_t(vram.size());
        samples.push_back(s);
    }
    for (auto _ : state) {
        int matched = 0;
        for (int i = 0; i < kLookups; i++) matched += asset_root_match_sample(t, &samples[i & 1023], nullptr) == 1;
        if (matched != kLookups) state.SkipWithError("a sample found no single covering upload");
        benchmark::DoNotOptimize(matched);
    }
    t->images.clear();
    state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}

}  // namespace

BENCHMARK(BM_AssetRootMatchTracked2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMissEmptyTracker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMissTracked2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAmongTracked2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAmongPlainLoop2000)->Unit(benchmark::kMillisecond)->Iterations(3);
