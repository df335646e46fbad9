// Cost of one generated frame against the real frame it comes from, on the offscreen GL context
// (llvmpipe) at internal scale 4, from a synthetic journal of 20,000 triangles. Each iteration
// draws the real frame from the journal, then one reprojected frame (warp, then the re-render of
// what moves by itself) and one redrawn frame; the counters give their costs as a share of the
// real frame's, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_testlib.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_reproject.h"
#include "render/framegen/framegen_rerender.h"
#include "render/framegen/framegen_settings.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "runtime/gpu/backend.h"

namespace {

constexpr int kDx = 0, kDy = 0, kW = 320, kH = 240, kTriangles = 20000, kScale = 4;

struct Scene {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;
    std::vector<int32_t> prim_index;
    std::vector<int32_t> words;   // seven words per triangle: positions and colour
    FramegenPrimList prims{};
    std::vector<FramegenVertexPlacement> placements;
};

void build_scene(Scene& s) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < kTriangles; ++i) {
        const int cx = int(next() % (kW - 24)), cy = int(next() % (kH - 24));
        const int x[3] = {cx, cx + 16 + int(next() % 8), cx + int(next() % 8)};
        const int y[3] = {cy, cy + int(next() % 8), cy + 16 + int(next() % 8)};
        const int32_t w[7] = {x[0], y[0], x[1], y[1], x[2], y[2], int32_t(next() & 0x7FFF)};
        s.offsets.push_back(uint32_t(s.bytes.size()));
        const uint16_t head[2] = {uint16_t(RC_DRAW_TRIANGLE_FLAT), 0};
        const uint32_t len = 8 + sizeof w;
        s.bytes.insert(s.bytes.end(), reinterpret_cast<const uint8_t*>(head), reinterpret_cast<const uint8_t*>(head) + 4);
        s.bytes.insert(s.bytes.end(), reinterpret_cast<const uint8_t*>(&len), reinterpret_cast<const uint8_t*>(&len) + 4);
        s.bytes.insert(s.bytes.end(), reinterpret_cast<const uint8_t*>(w), reinterpret_cast<const uint8_t*>(w) + sizeof w);
        s.words.insert(s.words.end(), w, w + 7);
        FramegenPrimRecord r{};
        const float z = 200.0f + float(next() % 800);
        for (int k = 0; k < 3; ++k) {
            r.vkey[k] = uint32_t(3 * i + k + 1);
            r.sx[k] = float(x[k] - kDx), r.sy[k] = float(y[k] - kDy);
            r.pos[3 * k] = (r.sx[k] - kW / 2) * z / 256.0f;
            r.pos[3 * k + 1] = (r.sy[k] - kH / 2) * z / 256.0f;
            r.pos[3 * k + 2] = z;
            r.proj[k] = 256.0f;
            FramegenVertexPlacement pl{};
            pl.placement = FRAMEGEN_CAMERA;
            pl.view = 0;
            s.placements.push_back(pl);
        }
        r.view[2] = kW, r.view[3] = kH;
        s.prim_index.push_back(int32_t(s.prims.count));
        framegen_primlist_append(&s.prims, &r);
    }
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_GeneratedFrameAgainstRealFrame(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = gl_test_backend(vram, kScale);
    if (!ops) {
        state.SkipWithError("no video");
        return;
    }
    framegen_settings_reset();
    framegen_warp_pass_reset();
    framegen_rerender_reset();
    framegen_settings.method.set(1);
    Scene s;
    build_scene(s);
    FramegenFrameRecord& rec = framegen_cap.lists[0];
    rec = FramegenFrameRecord{};
    rec.journal = s.bytes.data();
    rec.journal_used = s.bytes.size();
    rec.record_offsets = s.offsets.data();
    rec.record_count = kTriangles;
    rec.prims = s.prims;
    rec.prim_index = s.prim_index.data();
    rec.prim_index_capacity = kTriangles;
    rec.valid = 1;
    rec.display_x = kDx, rec.display_y = kDy, rec.display_w = kW, rec.display_h = kH;
    framegen_start_state(rec.draw_state);
    FramegenSolveState solve{};
    solve.ok = 1;
    solve.views = 1;
    solve.prims = kTriangles;
    solve.view[0].ok = 1;
    solve.view[0].q[0] = 0.9999;
    solve.view[0].q[2] = 0.0141;
    solve.view[0].t[0] = 4.0;
    solve.view[0].rect[2] = kW, solve.view[0].rect[3] = kH;
    FramegenWarpPass& wp = framegen_warp_pass;
    wp.solve = &solve;
    wp.placements = s.placements.data();
    framegen_ensure_targets(false);
    // The real frame's capture.
    GLuint cap_fbo = 0;
    const GLuint cap_tex = gl_create_texture(GL_RGBA8, kW * kScale, kH * kScale, GL_RGBA, GL_UNSIGNED_BYTE);
    gl_create_fbo(&cap_fbo, cap_tex, 0);
    wp.capture[0] = FramegenRealCapture{0, cap_fbo, cap_tex, kScale, kW * kScale, kH * kScale};
    double real = 0, reproject = 0, redraw = 0, id_ms = 0, warp_ms = 0;
    uint32_t flips = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        for (int i = 0; i < kTriangles; ++i) {
            const int32_t* w = &s.words[size_t(i) * 7];
            ops->draw_triangle_flat(w[0], w[1], w[2], w[3], w[4], w[5], uint16_t(w[6]));
        }
        gl_flush_untextured_batch();
        glFinish();
        real += seconds_since(t);
        // Reprojection: argument 0 takes a new flip each time, so the ID pass runs too; 1 keeps the
        // flip, as the later generated frames of one real frame do.
        t = std::chrono::steady_clock::now();
        if (state.range(0) == 0 || flips == 0) wp.guest_flips = ++flips;
        framegen_rerender_state.warp_done =
            framegen_warp(&rec, nullptr, 0.5, wp.color_fbo, kDx, kDy, kW, kH, 0.0f, kScale);
        if (state.range(0) == 0) id_ms += wp.id_ms.get();
        warp_ms += wp.warp_ms.get();
        framegen_rerender(nullptr, &rec, 0.5, 0);
        glFinish();
        reproject += seconds_since(t);
        t = std::chrono::steady_clock::now();
        framegen_rerender_state.warp_done = 0;
        framegen_rerender(nullptr, &rec, 0.5, 0);
        glFinish();
        redraw += seconds_since(t);
    }
    state.counters["real_ms"] = benchmark::Counter(real * 1e3 / double(state.iterations()));
    state.counters["reproject_share"] = benchmark::Counter(reproject / real);
    state.counters["redraw_share"] = benchmark::Counter(redraw / real);
    // Time the ID pass (when it runs every frame) and the warp and fill passes take to be handed
    // to the GL: what the calling thread spends before the GL runs them.
    state.counters["id_submit_ms"] = benchmark::Counter(id_ms / double(state.iterations()));
    state.counters["warp_submit_ms"] = benchmark::Counter(warp_ms / double(state.iterations()));
    framegen_delete_targets();
    framegen_release_gl();
    rec = FramegenFrameRecord{};
    framegen_primlist_free(&s.prims);
    framegen_warp_pass_reset();
    framegen_rerender_reset();
    gl_test_backend_end();
}
BENCHMARK(BM_GeneratedFrameAgainstRealFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
