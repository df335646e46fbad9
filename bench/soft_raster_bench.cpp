// Software rasterizer throughput: flat, Gouraud and textured triangles and sprites at 1x and at
// raised internal scales (every primitive is drawn into VRAM and into the scaled shadow).
// Counters: "px" is covered 1x pixels a second, "px_all" every pixel written in both targets.
// Argument "isa" picks the span loops: 0 the plain ones, 1 SSE4.1, 2 AVX2 (limited to the CPU's).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_rect_line.h"
#include "runtime/gpu/soft_span_simd.h"
#include "runtime/gpu/soft_triangle.h"

namespace {

// One 1024 x 512 frame of 16-bit pixels, indexed y * 1024 + x. The rasterizer gets its data
// pointer in setup, so it must not be resized.
std::vector<uint16_t> vram(1024 * 512);

struct Tri {
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
};

uint32_t rng_state = 12345;
// Pseudo-random integer from lo to hi, both included; hi must not be below lo. For rnd(-4, 4) the
// remainder is taken modulo 9, giving 0 to 8, then shifted to -4 to 4. The low 8 bits of the state
// are dropped because they repeat with short periods in a generator of this kind.
int rnd(int lo, int hi) {
    rng_state = rng_state * 1664525u + 1013904223u;
    return lo + int((rng_state >> 8) % uint32_t(hi - lo + 1));
}

// 256 triangles of a typical in-game size (about 30 to 60 pixels across) inside 320 x 240.
std::vector<Tri> make_triangles() {
    std::vector<Tri> out;
    // Reseeding makes the list the same on every call, so runs can be compared.
    rng_state = 12345;
    for (int i = 0; i < 256; i++) {
        Tri t;
        // The ranges leave room for the offsets below: x stays within 0 to 320 and y within 0 to
        // 240. Texture coordinates stay within 40 - 30 - 4 = 6 and 215 + 30 + 4 = 249, so they fit
        // in 8 bits.
        int cx = rnd(30, 290), cy = rnd(30, 210), bu = rnd(40, 215), bv = rnd(40, 215);
        for (int k = 0; k < 3; k++) {
            int dx = rnd(-30, 30), dy = rnd(-30, 30);
            t.x[k] = cx + dx;
            t.y[k] = cy + dy;
            // About one texel a pixel, as game geometry maps its textures.
            t.u[k] = bu + dx + rnd(-4, 4);
            t.v[k] = bv + dy + rnd(-4, 4);
            t.c[k] = uint32_t(rnd(0, 0xFFFFFF));
        }
        out.push_back(t);
    }
    return out;
}

const std::vector<Tri> triangles = make_triangles();

// Brings the rasterizer to a known state before each run. The draw area's corners are inclusive
// and end at x = 319, while the texels start at x = 320, so drawing does not overwrite its own
// textures.
void setup(int scale) {
    soft_raster_reset();
    soft_init(vram.data());
    soft_set_scale(scale);
    soft_set_draw_area(0, 0, 319, 239);
    // Texture pages and CLUTs full of non-zero texels.
    for (int y = 0; y < 512; y++)
        for (int x = 320; x < 1024; x++) vram[y * 1024 + x] = uint16_t((x * 7 + y * 13) | 0x0421);
}

// 1x pixels the triangles cover, counted once with a flat fill.
int64_t covered_pixels() {
    // The -1 marks a count not made yet. The first call runs setup(1) and draws, so a caller must
    // do its own setup afterwards.
    static int64_t count = -1;
    if (count >= 0) return count;
    setup(1);
    count = 0;
    for (const Tri& t : triangles) {
        // Clearing before each triangle counts overlapping pixels once for every triangle that
        // covers them, as the timed loop draws them.
        for (int y = 0; y < 240; y++) std::fill_n(vram.begin() + y * 1024, 320, uint16_t(0));
        soft_draw_triangle_flat(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 1);
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++) count += vram[y * 1024 + x] != 0;
    }
    return count;
}

void report(benchmark::State& state, int64_t pixels_1x, int scale) {
    int64_t total = int64_t(state.iterations()) * pixels_1x;
    state.counters["px"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    // At scale 4 each 1x pixel costs 1 + 16 = 17 writes, at scale 2 it costs 5, and at scale 1
    // just 1, as there is no scaled shadow then.
    state.counters["px_all"] =
        benchmark::Counter(double(total * (1 + (scale > 1 ? scale * scale : 0))), benchmark::Counter::kIsRate);
}

// The numeric values are the "kind" argument of BM_Triangles, so reordering them changes what a
// reported benchmark name means.
enum Kind { FLAT, GOURAUD, TEXTURED4, TEXTURED15_RAW, TEXTURED_GOURAUD8, TEXTURED4_BLEND };

void BM_Triangles(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    const int scale = int(state.range(1));
    // Must come before setup(scale): the first call resets the rasterizer to 1x.
    const int64_t px = covered_pixels();
    setup(scale);
    soft_set_span_isa(int(state.range(2)));
    if (kind == TEXTURED4_BLEND) soft_set_blend(1, 0);
    if (kind == TEXTURED15_RAW) soft_set_modulation_color(128, 128, 128, 1);
    else soft_set_modulation_color(100, 150, 200, 0);
    for (auto _ : state) {
        for (const Tri& t : triangles) {
            switch (kind) {
            case FLAT:
                // The cast keeps the low 16 bits of the 24-bit value, 0x123456 becoming 0x3456.
                // The textured Gouraud case passes all 24 bits.
                soft_draw_triangle_flat(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], uint16_t(t.c[0]));
                break;
            case GOURAUD:
                soft_draw_triangle_gouraud(t.x[0], t.y[0], uint16_t(t.c[0]), t.x[1], t.y[1],
                                           uint16_t(t.c[1]), t.x[2], t.y[2], uint16_t(t.c[2]));
                break;
            case TEXTURED4:
            case TEXTURED4_BLEND:
                // The shift binds tighter than the or, so the last argument is 0x00A | 0x20 =
                // 0x2A.
                soft_draw_triangle_textured(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1],
                                            t.v[1], t.x[2], t.y[2], t.u[2], t.v[2], 320, 480, 0x00A | 1 << 5);
                break;
            case TEXTURED15_RAW:
                soft_draw_triangle_textured(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1],
                                            t.v[1], t.x[2], t.y[2], t.u[2], t.v[2], 0, 0, 0x10C);
                break;
            case TEXTURED_GOURAUD8:
                soft_draw_triangle_textured_gouraud(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1],
                                                    t.y[1], t.u[1], t.v[1], t.c[1], t.x[2], t.y[2],
                                                    t.u[2], t.v[2], t.c[2], 320, 481, 0x08B, 0);
                break;
            }
        }
        benchmark::ClobberMemory();
    }
    // The choice of span loops outlives the run, and BM_Sprites makes none of its own, so it is
    // not left at this run's argument.
    soft_set_span_isa(SPAN_ISA_AVX2);
    report(state, px, scale);
}

enum SpriteKind { TILE, SPRITE4, SPRITE15_RAW, SPRITE_SCALED };

void BM_Sprites(benchmark::State& state) {
    const SpriteKind kind = SpriteKind(state.range(0));
    const int scale = int(state.range(1));
    const int size = int(state.range(2));
    setup(scale);
    soft_set_modulation_color(128, 128, 128, kind == SPRITE15_RAW);
    int64_t px = 0;
    // Counts the pixels of the whole sprites that fit. Size 16 gives 20 x 15 sprites and 76800
    // pixels; size 64 gives 5 x 3 and 61440, leaving the bottom 48 rows empty. The drawing loops
    // must keep the same bounds or the rates are wrong.
    for (int y = 0; y + size <= 240; y += size)
        for (int x = 0; x + size <= 320; x += size) px += int64_t(size) * size;
    for (auto _ : state) {
        for (int y = 0; y + size <= 240; y += size)
            for (int x = 0; x + size <= 320; x += size) {
                switch (kind) {
                case TILE: soft_draw_rect_flat(x, y, size, size, 0x1234); break;
                case SPRITE4: soft_draw_rect_textured(x, y, size, size, 0, 0, 320, 480, 0x00A); break;
                case SPRITE15_RAW: soft_draw_rect_textured(x, y, size, size, 0, 0, 0, 0, 0x10C); break;
                case SPRITE_SCALED:
                    // The texture extent is half the sprite's size, so a 16-pixel sprite takes its
                    // texels from an extent of 8 and enlarges them.
                    soft_draw_rect_textured_ex(x, y, size, size, 0, 0, size / 2, size / 2, 320, 480, 0x00A);
                    break;
                }
            }
        // Makes the compiler treat memory as read here, so the drawing cannot be dropped as
        // unused.
        benchmark::ClobberMemory();
    }
    report(state, px, scale);
}

}  // namespace

// Runs all 6 x 3 x 3 = 54 combinations. The order of the lists must match the state.range indices
// that BM_Triangles reads.
BENCHMARK(BM_Triangles)
    ->ArgNames({"kind", "scale", "isa"})
    ->ArgsProduct({{FLAT, GOURAUD, TEXTURED4, TEXTURED15_RAW, TEXTURED_GOURAUD8, TEXTURED4_BLEND}, {1, 2, 4}, {0, 1, 2}});
BENCHMARK(BM_Sprites)
    ->ArgNames({"kind", "scale", "size"})
    ->ArgsProduct({{TILE, SPRITE4, SPRITE15_RAW, SPRITE_SCALED}, {1, 2, 4}, {16, 64}});
