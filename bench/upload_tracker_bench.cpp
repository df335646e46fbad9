// Upload tracker write path with 2,000 tracked uploads: writes beside every upload (outside the
// union of their bounds) against the same writes on an empty tracker, and writes that land among
// the uploads against a plain loop that tests the write against every upload's bounds.
#include "render/textures/upload_tracker.h"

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

}  // namespace

BENCHMARK(BM_WriteMissEmptyTracker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMissTracked2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAmongTracked2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAmongPlainLoop2000)->Unit(benchmark::kMillisecond)->Iterations(3);
