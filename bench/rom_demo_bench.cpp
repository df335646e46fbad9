// The build's own ROM demo (pad read, linked-list display list, VBlank and counter interrupts
// every frame) run through the interpreter in scheduler_run with the software renderer: host
// frames per second, and the ratio to a real console's frame rate. Once bare, and once as the
// whole program: the real GPU VBlank calling the host frame every frame, headless and unpaced
// (pacing period 0); and that whole program again with the OpenGL renderer on a hidden context
// (SDL's offscreen driver unless another is chosen), beside the software case.
#include <benchmark/benchmark.h>

#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_frame.h"
#include "app/startup/startup_hooks.h"
#include "app/frontend/host_window.h"
#include "app/startup/startup.h"
#include "platform/sdl_gl.h"
#include "render/backend_select.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_state.h"
#include "rom_demo_testlib.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "window_testlib.h"

#include <cstdlib>

namespace {

constexpr uint32_t FRAMES = 300;

void run_frames(benchmark::State& state, RomDemoFrameHook hook, void (*setup)(), double real_hz) {
    for (auto _ : state) {
        state.PauseTiming();
        rom_demo_power_on(false);
        if (setup) setup();
        state.ResumeTiming();
        std::vector<uint64_t> at = rom_demo_run(FRAMES, hook);
        benchmark::DoNotOptimize(at.data());
        if (at.size() != FRAMES || rom_demo_word(ROM_FRAME_COUNT) != FRAMES - 1) {
            state.SkipWithError("the demo did not finish its frames");
            return;
        }
    }
    const double frames = double(state.iterations()) * FRAMES;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / real_hz, benchmark::Counter::kIsRate);
}

void BM_RomDemoFrames(benchmark::State& state) { run_frames(state, nullptr, nullptr, 60.0); }
BENCHMARK(BM_RomDemoFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// Uncapped: the guest video standard's pacing is settled once (as start-up does), then the
// pacer is switched off, so the host frame never waits for wall-clock time.
void host_frame_unpaced() {
    host_frame_reset();
    frontend_frame_reset();
    headless = true;
    apply_video_standard_pacing();
    pacing_frame_ms = 0.0;
}

void BM_HostFrameRomDemo(benchmark::State& state) {
    run_frames(state, [](uint32_t) { host_vblank_frame(); }, host_frame_unpaced, 59.94);
}
BENCHMARK(BM_HostFrameRomDemo)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hidden OpenGL context, made once for the process.
bool gl_hidden_ready() {
    static const bool ready = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (!sdl_gl_video_start()) return false;
        sdl_gl_request_core_attributes();
        SDL_Window* window = sdl_gl_hidden_window("tanvelisk hidden OpenGL validation", 640, 480);
        if (!window) return false;
        gl_state_reset();
        gl_state.requested_scale = 1;
        return gl_create_context(window) == 1;
    }();
    return ready;
}

void host_frame_unpaced_opengl() {
    host_frame_unpaced();
    renderer_select(1);
    renderer_init(gpu_vram_image());
}

void BM_HostFrameRomDemoHeadlessOpenGl(benchmark::State& state) {
    if (!gl_hidden_ready()) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    run_frames(
        state,
        [](uint32_t) { host_vblank_frame(); },
        host_frame_unpaced_opengl, 59.94);
}
BENCHMARK(BM_HostFrameRomDemoHeadlessOpenGl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
