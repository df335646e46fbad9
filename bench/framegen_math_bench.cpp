// Frame generation maths against drawing the frame again: the camera solve plus the vertex warp
// for synthetic recorded frames of 10,000 and 50,000 triangles, and the software rasterizer
// drawing the same triangles (textured, Gouraud-shaded, 1x) in the same run.
// Counters of BM_FramegenSolveWarp: "framegen_ms" per solve and warp, "raster_ms" per redraw of
// the frame in the same iterations, "ratio" = framegen_ms / raster_ms and "best_ratio" the same
// of the fastest of each (the goal is <= 0.5 for both).
// BM_FramegenWarpOnly times the vertex warp alone on a solve made once before the loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "framegen_scene_testlib.h"
#include "render/framegen/framegen_lists.h"
#include "render/framegen/framegen_solve.h"
#include "render/framegen/framegen_warp.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_triangle.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// A rolling surface filling a 640 x 480 view with about `triangles` triangles, seen after a small
// turn and shift of the camera; every 7th vertex also moves on its own and every 20th triangle
// has a corner without a view-space position (filled from its neighbours).
// The target's triangles as the rasterizer takes them: whole screen positions, texture
// coordinates and per-vertex colours.
struct Draw {
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
};

struct Frames {
    FramegenPrimList source{}, target{};
    std::vector<Draw> draws;
    explicit Frames(int triangles) {
        GridSceneSpec spec = grid_scene_default();
        spec.rect[0][2] = kWidth - 1, spec.rect[0][3] = kHeight - 1;
        spec.cols = int(std::lround(std::sqrt(triangles / 2.0 * 4.0 / 3.0)));
        spec.rows = (triangles / 2 + spec.cols - 1) / spec.cols;
        spec.proj = 512.0;
        spec.yaw = 0.03;
        spec.shift[0] = 4, spec.shift[1] = -1, spec.shift[2] = 6;
        spec.moving_every = 7;
        spec.own_motion[0] = 3;
        scene_lists(grid_scene(spec), &source, &target);
        // Vertex keys as the recorder makes them, hashes of the vertices spread over all 32 bits:
        // the scene numbers its vertices in a row, an order of keys no recorded frame has, which
        // would flatter every table and sort keyed by them.
        scene_mix_keys(&source);
        scene_mix_keys(&target);
        for (uint32_t i = 0; i < target.count; i += 20) {
            source.records[i].vkey[0] = 0;
            target.records[i].vkey[0] = 0;
        }
        // Made once: a redraw replays commands whose positions are whole already, so the
        // conversion is no part of what drawing the frame again costs.
        draws.resize(target.count);
        for (uint32_t i = 0; i < target.count; i++) {
            const FramegenPrimRecord& r = target.records[i];
            Draw& d = draws[i];
            for (int k = 0; k < 3; k++) {
                d.x[k] = int(std::lround(r.sx[k]));
                d.y[k] = int(std::lround(r.sy[k]));
                d.u[k] = d.x[k] & 0xFF;
                d.v[k] = d.y[k] & 0xFF;
                d.c[k] = 0x808080u ^ (r.vkey[k] * 2654435761u & 0x3F3F3F);
            }
        }
    }
    ~Frames() {
        framegen_primlist_free(&source);
        framegen_primlist_free(&target);
    }
};

const Frames& frames(int triangles) {
    static Frames small(10000), large(50000);
    return triangles <= 10000 ? small : large;
}

std::vector<uint16_t> vram(1024 * 512);

void raster_setup() {
    soft_raster_reset();
    soft_init(vram.data());
    soft_set_scale(1);
    soft_set_draw_area(0, 0, kWidth - 1, kHeight - 1);
    soft_set_modulation_color(128, 128, 128, 0);
    for (int y = 0; y < 512; y++)
        for (int x = 640; x < 1024; x++) vram[size_t(y) * 1024 + size_t(x)] = uint16_t((x * 7 + y * 13) | 0x0421);
}

// The target frame drawn again: textured, Gouraud-shaded triangles at the recorded positions.
void raster_frame(const Frames& f) {
    for (const Draw& d : f.draws)
        soft_draw_triangle_textured_gouraud(d.x[0], d.y[0], d.u[0], d.v[0], d.c[0], d.x[1], d.y[1], d.u[1], d.v[1],
                                            d.c[1], d.x[2], d.y[2], d.u[2], d.v[2], d.c[2], 640, 480, 0x08A, 0);
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each iteration runs the solve and the warp, then draws the frame again, and times the two
// apart: both are measured in the same iterations, so that a slow minute of the machine weighs
// on both alike (measuring the draw once before the loop compared it with a later minute).
void BM_FramegenSolveWarp(benchmark::State& state) {
    const Frames& f = frames(int(state.range(0)));
    raster_setup();
    raster_frame(f);  // warm
    FramegenSolverParams prm;
    framegen_solver_params_default(&prm);
    FramegenSolveState st;
    const size_t n = 3 * size_t(f.target.count);
    std::vector<FramegenVertexPlacement> place(n);
    std::vector<float> x(n), y(n);
    float margins[4][4];
    int ok = 1;
    double framegen = 0.0, raster = 0.0, framegen_best = 1e30, raster_best = 1e30;
    for (auto _ : state) {
        const double t0 = seconds_now();
        ok &= framegen_solve_camera(&f.source, &f.target, &prm, &st, place.data());
        framegen_build_warp(&f.target, &st, place.data(), 0.5f, x.data(), y.data(), margins);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
        const double t1 = seconds_now();
        raster_frame(f);
        benchmark::ClobberMemory();
        const double t2 = seconds_now();
        state.SetIterationTime(t1 - t0);
        framegen += t1 - t0, raster += t2 - t1;
        framegen_best = std::min(framegen_best, t1 - t0), raster_best = std::min(raster_best, t2 - t1);
    }
    const double runs = double(state.iterations());
    if (!ok) state.SkipWithError("the solve failed");
    state.counters["tris"] = double(f.target.count);
    state.counters["neighbours"] = double(st.neighbour);
    state.counters["objects"] = double(st.object);
    state.counters["framegen_ms"] = framegen / runs * 1e3;
    state.counters["raster_ms"] = raster / runs * 1e3;
    state.counters["ratio"] = framegen / raster;
    state.counters["best_ratio"] = framegen_best / raster_best;
}

void BM_SoftRasterSameTriangles(benchmark::State& state) {
    const Frames& f = frames(int(state.range(0)));
    raster_setup();
    for (auto _ : state) {
        raster_frame(f);
        benchmark::ClobberMemory();
    }
    state.counters["tris"] = double(f.target.count);
}

void BM_FramegenSolveOnly(benchmark::State& state) {
    const Frames& f = frames(int(state.range(0)));
    FramegenSolverParams prm;
    framegen_solver_params_default(&prm);
    FramegenSolveState st;
    std::vector<FramegenVertexPlacement> place(3 * size_t(f.target.count));
    for (auto _ : state) {
        framegen_solve_camera(&f.source, &f.target, &prm, &st, place.data());
        benchmark::ClobberMemory();
    }
}

void BM_FramegenWarpOnly(benchmark::State& state) {
    const Frames& f = frames(int(state.range(0)));
    FramegenSolverParams prm;
    framegen_solver_params_default(&prm);
    FramegenSolveState st;
    const size_t n = 3 * size_t(f.target.count);
    std::vector<FramegenVertexPlacement> place(n);
    if (!framegen_solve_camera(&f.source, &f.target, &prm, &st, place.data())) state.SkipWithError("the solve failed");
    std::vector<float> x(n), y(n);
    float margins[4][4];
    for (auto _ : state) {
        framegen_build_warp(&f.target, &st, place.data(), 0.5f, x.data(), y.data(), margins);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.counters["neighbours"] = double(st.neighbour);
}

}  // namespace

BENCHMARK(BM_FramegenSolveWarp)
    ->ArgName("tris")
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftRasterSameTriangles)->ArgName("tris")->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramegenSolveOnly)->ArgName("tris")->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramegenWarpOnly)->ArgName("tris")->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
