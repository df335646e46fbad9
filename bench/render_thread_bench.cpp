// The recorded GPU command stream (the demo ROM's frames and the fixture list) replayed on the
// OpenGL renderer at internal scale 4 on a hidden window: the emulation thread's busy time per
// frame in direct mode and with the render thread on, measured in the same run. Busy time is
// the frame's wall time on the emulation thread minus the time it waited for the render thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "gpu_stream_testlib.h"
#include "platform/clock.h"
#include "platform/sdl_gl.h"
#include "render/backend_select.h"
#include "render/gl/frontend_gl_seams.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/present/present_oversize.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

SDL_Window* window() {
    static SDL_Window* w = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (!sdl_gl_video_start()) return static_cast<SDL_Window*>(nullptr);
        sdl_gl_request_core_attributes();
        return sdl_gl_hidden_window("tanvelisk render thread bench", 640, 480);
    }();
    return w;
}

const std::vector<GpuFrame>& stream() {
    static const std::vector<GpuFrame> frames = [] {
        std::vector<GpuFrame> f = gpu_stream_record_demo(120);
        for (int rep = 0; rep < 10; ++rep)
            for (GpuFrame& x : gpu_stream_fixture_frames()) f.push_back(std::move(x));
        return f;
    }();
    return frames;
}

struct Result {
    double busy_ns, wall_ns;   // per frame; 0 when the renderer cannot start
};

Result replay(bool threaded) {
    std::vector<uint16_t> vram(1024 * 512, 0);
    soft_raster_reset();
    gl_draw_state_reset();
    gl_threaded_reset();
    gl_state_reset();
    gl_state.requested_scale = 4;
    renderer_select(1);
    if (window() == nullptr || gl_create_context(window()) != 1) return Result{0, 0};
    gl_backend_ops()->init(vram.data());
    gl_backend_ops()->set_draw_area(0, 0, 1023, 511);
    if (threaded && !gl_start_render_thread(2)) return Result{0, 0};
    const std::vector<GpuFrame>& frames = stream();
    uint64_t busy = 0, wait0 = 0, run0 = 0;
    render_thread_totals(&wait0, &run0);
    for (const GpuFrame& f : frames) {
        const uint64_t t0 = monotonic_ns();
        gpu_stream_replay(f, gl_backend_ops(), vram.data());
        present_oversize(0, 0, 320, 240, 0, 0);
        gl_end_frame();
        busy += monotonic_ns() - t0;
    }
    uint64_t wait1 = 0, run1 = 0;
    render_thread_totals(&wait1, &run1);
    const uint64_t wall = busy;
    if (threaded) busy -= std::min(busy, wait1 - wait0);
    gl_shutdown();
    gl_threaded_reset();
    renderer_select(0);
    const double n = double(frames.size());
    return Result{double(busy) / n, double(wall) / n};
}

void BM_RenderThreadEmulationBusy(benchmark::State& state) {
    Result direct{}, threaded{};
    for (auto _ : state) {
        direct = replay(false);
        threaded = replay(true);
    }
    if (direct.busy_ns <= 0 || threaded.busy_ns <= 0) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    state.counters["direct_busy_ms"] = direct.busy_ns / 1e6;
    state.counters["threaded_busy_ms"] = threaded.busy_ns / 1e6;
    state.counters["threaded_wall_ms"] = threaded.wall_ns / 1e6;   // with the waits for the render thread
    state.counters["ratio"] = threaded.busy_ns / direct.busy_ns;
    state.counters["frames"] = double(stream().size());
}
BENCHMARK(BM_RenderThreadEmulationBusy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
