// Render-thread time per real frame with frame generation on but nothing planned (the host
// refreshes at the guest's rate, so no in-between frame fits) against frame generation off, for the
// same GPU stream in the same run. The executor runs on the benchmark's thread with the GL context
// of the tests' hidden window; frames alternate between off and on so both see the same machine
// state. The share on / off is the counter to read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "gl_testlib.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_producer.h"
#include "render/framegen/framegen_settings.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/present/present_record.h"
#include "render/threaded/render_thread.h"

namespace {

constexpr int kTriangles = 3000;

struct Record {
    int16_t op;
    std::vector<uint8_t> payload;
};

template <typename T>
Record make(int16_t op, const T* data, size_t count) {
    Record r{op, std::vector<uint8_t>(count * sizeof(T))};
    std::memcpy(r.payload.data(), data, r.payload.size());
    return r;
}

// One double-buffered frame: drawing area, fill, textured and flat triangles with their view
// captures and precise positions, a few state changes, then the present.
std::vector<Record> build_frame(int by) {
    std::vector<Record> f;
    const int32_t area[4] = {0, by, 319, by + 239};
    f.push_back(make(RC_SET_DRAW_AREA, area, 4));
    const int32_t fill[5] = {0, by, 320, 240, 0};
    f.push_back(make(RC_FILL, fill, 5));
    uint32_t seed = 777;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < kTriangles; ++i) {
        const int cx = int(next() % 290), cy = by + int(next() % 210);
        const int32_t x[3] = {cx, cx + 20, cx + 4}, y[3] = {cy, cy + 3, cy + 22};
        if (i % 64 == 0) {
            const int32_t blend[2] = {int32_t(i / 64 & 1), 0};
            f.push_back(make(RC_SET_BLEND, blend, 2));
        }
        FramegenViewCapture v{};
        for (int k = 0; k < 3; ++k) {
            v.keys[k] = uint32_t(3 * i + k + 1);
            v.sx[k] = x[k], v.sy[k] = y[k];
            v.pos[3 * k] = (x[k] - 160) * 4, v.pos[3 * k + 1] = (y[k] - by - 120) * 4, v.pos[3 * k + 2] = 1000;
            v.proj[k] = 250;
        }
        uint8_t view[kFramegenViewPayloadBytes];
        framegen_view_pack(v, view);
        f.push_back(make(RC_FRAMEGEN_VIEW, view, sizeof view));
        if (i & 1) {
            const int32_t precise[7] = {1, x[0] << 16, y[0] << 16, x[1] << 16, y[1] << 16, x[2] << 16, y[2] << 16};
            f.push_back(make(RC_SET_PRECISE_XY, precise, 7));
            const int32_t tri[15] = {x[0], y[0], 0, 0, x[1], y[1], 31, 0, x[2], y[2], 0, 31, 0, 480, 8};
            f.push_back(make(RC_DRAW_TRIANGLE_TEXTURED, tri, 15));
        } else {
            const int32_t tri[7] = {x[0], y[0], x[1], y[1], x[2], y[2], int32_t(next() & 0x7FFF)};
            f.push_back(make(RC_DRAW_TRIANGLE_FLAT, tri, 7));
        }
    }
    const uint32_t words[6] = {0, uint32_t(by), 320, 240, 0, 0};
    const std::vector<uint8_t> rec = present_record_build(31, 6, words, OverlaySnapshot{});
    f.push_back(make(RC_PRESENT_OVERSIZE, rec.data(), rec.size()));
    const uint32_t zero = 0;
    f.push_back(make(RC_FRAME_COST_MARK, &zero, 1));
    return f;
}

struct Times {
    double wall, cpu;   // seconds; cpu is this thread's own CPU time (llvmpipe rasterises on others)
};

double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Times run_frame(const std::vector<Record>& frame) {
    static uint32_t seq = 0;
    const double c0 = thread_cpu();
    const auto t = std::chrono::steady_clock::now();
    for (const Record& r : frame) {
        const uint32_t size = uint32_t(r.payload.size());
        const RenderCommandHeader h{(size + 31) & ~15u, r.op, 0, size, seq++};
        gl_execute_record(0, &h, r.payload.data());
    }
    glFinish();
    return Times{std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count(), thread_cpu() - c0};
}

void BM_RenderThreadFrameWithNothingPlanned(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    unsetenv("PSX_FRAME_GEN_FORCE");
    std::vector<uint16_t> vram;
    if (!gl_test_backend(vram, 2)) {
        state.SkipWithError("no video");
        return;
    }
    render_thread_pretend_current(true);
    gl_executor_reset();
    framegen_settings_reset();
    framegen_set_rates(60.0, 60.0);   // the host refreshes at the guest's rate: no room
    const std::vector<Record> frames[2] = {build_frame(0), build_frame(240)};
    // Blocks of frames: turning frame generation on starts its recording afresh, and a pair of
    // sealed lists (so the planner reaches its budget) needs a few frames.
    constexpr int kBlock = 8, kWarm = 3;
    Times off{0, 0}, on{0, 0};
    int n = 0;
    auto block = [&](int gen) {
        frame_generation(gen);
        Times t{0, 0};
        for (int i = 0; i < kBlock; ++i) {
            const Times s = run_frame(frames[i & 1]);
            if (i >= kWarm) t.wall += s.wall, t.cpu += s.cpu;
        }
        return t;
    };
    block(0);
    block(1);
    for (auto _ : state) {
        const Times a = block(0), b = block(1);
        off.wall += a.wall, off.cpu += a.cpu, on.wall += b.wall, on.cpu += b.cpu;
        n += kBlock - kWarm;
    }
    FramegenProducerCounts c{};
    framegen_producer_counts(&c);
    state.counters["planned"] = benchmark::Counter(double(c.planned));
    state.counters["not_planned"] = benchmark::Counter(double(c.np_budget));
    state.counters["off_ms"] = benchmark::Counter(off.wall * 1e3 / n);
    state.counters["on_ms"] = benchmark::Counter(on.wall * 1e3 / n);
    state.counters["on_share"] = benchmark::Counter(on.wall / off.wall);
    state.counters["off_cpu_ms"] = benchmark::Counter(off.cpu * 1e3 / n);
    state.counters["on_cpu_ms"] = benchmark::Counter(on.cpu * 1e3 / n);
    state.counters["on_cpu_share"] = benchmark::Counter(on.cpu / off.cpu);
    frame_generation(0);
    framegen_capture_free();
    framegen_settings_reset();
    render_thread_pretend_current(false);
    gl_test_backend_end();
}
BENCHMARK(BM_RenderThreadFrameWithNothingPlanned)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
