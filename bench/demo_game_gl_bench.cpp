// The demo game booted from its disc by the build's own ROM, as the whole program runs it with the
// OpenGL renderer on a hidden context (SDL's offscreen driver unless another is chosen): the real
// GPU VBlank calls the host frame, headless and unpaced. The disc load and the title are run
// untimed; the scene's frames after them are timed, at 1x and at 4x internal resolution. Besides
// frames per second and the ratio to the console's 59.94, the GL work of a timed frame is
// reported: draws, programs bound, full-target passes, uploads, read-backs and (where the driver
// counts them, as llvmpipe does) the fragments shaded, also as a multiple of the picture.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_window.h"
#include "app/startup/startup.h"
#include "app/startup/startup_hooks.h"
#include "platform/sdl_gl.h"
#include "render/backend_select.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_work.h"
#include "rom_demo_testlib.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/trace/present_image_ring.h"

namespace {

constexpr uint32_t WARM_FRAMES = 300;   // past the disc load and the title: the scene is drawn
constexpr uint32_t TIMED_FRAMES = 300;
constexpr const char* DISC = GUEST_DIR "/demo.cue";
constexpr const char* EXE = GUEST_DIR "/demo_disc_root/DEMO.EXE";
constexpr uint32_t STATUS = 0xF0000;          // the game's status block (RAM offset)
constexpr uint32_t STATUS_MAGIC = 0x4F4D4544;  // "DEMO"

// The hidden window, made once for the process; the context is made again when the scale changes.
SDL_Window* hidden_window() {
    static SDL_Window* const window = []() -> SDL_Window* {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (!sdl_gl_video_start()) return nullptr;
        sdl_gl_request_core_attributes();
        return sdl_gl_hidden_window("tanvelisk demo game OpenGL benchmark", 640, 480);
    }();
    return window;
}

bool context_at(int scale) {
    static int made_at = 0;
    if (made_at == scale && gl_state.gl_ready) return true;
    SDL_Window* window = hidden_window();
    if (window == nullptr) return false;
    if (made_at != 0) gl_shutdown();
    gl_state_reset();
    gl_state.requested_scale = scale;
    made_at = gl_create_context(window) == 1 ? scale : 0;
    return made_at == scale && gl_state.internal_scale == scale;
}

struct Timing {
    std::chrono::steady_clock::time_point from, to;
};
Timing timing;

void host_frame_timed(uint32_t frame) {
    if (frame == WARM_FRAMES + 1) {
        gl_work_reset();
        timing.from = std::chrono::steady_clock::now();
    }
    host_vblank_frame();
    if (frame == WARM_FRAMES + TIMED_FRAMES) timing.to = std::chrono::steady_clock::now();
}

void BM_DemoGameHeadlessOpenGl(benchmark::State& state) {
    const int scale = int(state.range(0));
    const uint32_t entry = rom_demo_exe_entry(EXE);
    if (entry == 0) {
        state.SkipWithError("the demo disc was not built");
        return;
    }
    if (!context_at(scale)) {
        state.SkipWithError("no OpenGL 3.3 context at this scale");
        return;
    }
    GlWorkReport work{};
    for (auto _ : state) {
        rom_demo_power_on(false, false, DISC);
        game_entry_pc_set(entry);
        host_frame_reset();
        frontend_frame_reset();
        headless = true;
        apply_video_standard_pacing();
        pacing_frame_ms = 0.0;
        renderer_select(1);
        renderer_init(gpu_vram_image());
        present_image_ring_set_unread(1);   // no debug server: no thumbnails are taken
        std::vector<uint64_t> at = rom_demo_run(WARM_FRAMES + TIMED_FRAMES, host_frame_timed);
        gl_work_report(&work);
        if (at.size() != WARM_FRAMES + TIMED_FRAMES || rom_demo_word(STATUS) != STATUS_MAGIC) {
            state.SkipWithError("the demo game did not start from its disc");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(timing.to - timing.from).count());
    }
    const double frames = double(state.iterations()) * TIMED_FRAMES;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / 59.94, benchmark::Counter::kIsRate);
    const double n = work.frames > 0 ? double(work.frames) : 1.0;
    state.counters["draws"] = double(work.total.draw_calls) / n;
    state.counters["programs"] = double(work.total.programs_bound) / n;
    state.counters["full_passes"] = double(work.total.full_passes) / n;
    state.counters["copies"] = double(work.total.copies) / n;
    state.counters["copy_pixels"] = double(work.total.copy_pixels) / n;
    state.counters["upload_bytes"] = double(work.total.upload_bytes) / n;
    state.counters["readbacks"] = double(work.total.readbacks) / n;
    state.counters["readback_bytes"] = double(work.total.readback_bytes) / n;
    if (work.fragments_counted && work.fragments_frame > 0) {
        state.counters["fragments"] = double(work.fragments_last);
        state.counters["x_picture"] = double(work.fragments_last) / (320.0 * 240.0);
    }
}
BENCHMARK(BM_DemoGameHeadlessOpenGl)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
