// The vector span loops against the plain ones: the same random drawing sequence run with each
// instruction set must leave VRAM and the shadow identical, over every texture depth, colour
// source, blend mode, mask setting and scale.
#include "runtime/gpu/soft_span_simd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_rect_line.h"
#include "runtime/gpu/soft_triangle.h"
#include "runtime/gpu/vram_dirty.h"
#include "soft_reference.h"
#include "soft_setup.h"

namespace {

// Restores the instruction set in force when a test ends.
struct IsaGuard {
    int saved = soft_span_isa();
    ~IsaGuard() { soft_set_span_isa(saved); }
};

// VRAM of random words, one in eight zero (transparent texels and CLUT entries).
void fill_with_holes(RefRandom& r) {
    uint16_t* vram = soft_test_vram();
    for (int i = 0; i < 1024 * 512; i++) vram[i] = r.range(0, 7) == 0 ? 0 : uint16_t(r.next());
}

void random_state(RefRandom& r) {
    soft_set_blend(r.range(0, 2) != 0, r.range(0, 3));
    soft_set_mask_bits(r.range(0, 2) == 0, r.range(0, 2) == 0);
    soft_set_texture_window(r.range(0, 3) == 0 ? r.next() & 0xFFFFF : 0);
    switch (r.range(0, 3)) {
    case 0: soft_set_modulation_color(128, 128, 128, 0); break;
    case 1: soft_set_modulation_color(r.range(0, 255), r.range(0, 255), r.range(0, 255), 1); break;
    default: soft_set_modulation_color(r.range(0, 255), r.range(0, 255), r.range(0, 255), 0); break;
    }
    // Now and then a filtered or perspective primitive, which keeps the plain colour stage.
    soft_set_texture_filter(r.range(0, 9) == 0);
    if (r.range(0, 9) == 0)
        soft_set_precise_depth(1, 0.1f + float(r.range(0, 90)) / 100.0f, 1.0f, 0.1f + float(r.range(0, 90)) / 100.0f);
    if (r.range(0, 1) == 0) {
        soft_set_draw_area(0, 0, 1023, 511);
    } else {
        const int x0 = r.range(0, 400), y0 = r.range(0, 200);
        soft_set_draw_area(x0, y0, x0 + r.range(0, 600), y0 + r.range(0, 300));
    }
}

// Texture page: 4-bit, 8-bit or 15-bit, page anywhere.
int random_page(RefRandom& r) { return int(r.next() & 0x1F) | r.range(0, 2) << 7; }

// One random primitive of the sequence: a triangle of each kind with spans up to a few hundred
// pixels, or a sprite or tile.
void draw_random(RefRandom& r) {
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
    const int cx = r.range(-40, 700), cy = r.range(-40, 500), size = r.range(2, 300);
    for (int i = 0; i < 3; i++) {
        x[i] = cx + r.range(-size, size);
        y[i] = cy + r.range(-size / 2, size / 2);
        u[i] = r.range(0, 255);
        v[i] = r.range(0, 255);
        c[i] = r.next() & 0xFFFFFF;
    }
    const int clut_x = r.range(0, 1023), clut_y = r.range(0, 511), page = random_page(r);
    switch (r.range(0, 5)) {
    case 0: soft_draw_triangle_flat(x[0], y[0], x[1], y[1], x[2], y[2], uint16_t(c[0])); break;
    case 1:
        soft_draw_triangle_gouraud(x[0], y[0], uint16_t(c[0]), x[1], y[1], uint16_t(c[1]), x[2], y[2],
                                   uint16_t(c[2]));
        break;
    case 2:
        soft_draw_triangle_textured(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2],
                                    v[2], clut_x, clut_y, page);
        break;
    case 3: {
        // Equal colours too, which draw as one modulation colour.
        if (r.range(0, 2) == 0) c[1] = c[2] = c[0];
        soft_draw_triangle_textured_gouraud(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1], c[1],
                                            x[2], y[2], u[2], v[2], c[2], clut_x, clut_y, page,
                                            r.range(0, 3) == 0);
        break;
    }
    case 4:
        soft_draw_rect_textured(cx, cy, r.range(1, 256), r.range(1, 64), u[0], v[0], clut_x, clut_y, page);
        break;
    default: soft_draw_rect_flat(cx, cy, r.range(1, 300), r.range(1, 40), uint16_t(c[0])); break;
    }
    soft_set_precise_depth(0, 0, 0, 0);
}

// VRAM followed by the shadow (when there is one).
std::vector<uint16_t> vram_and_shadow() {
    std::vector<uint16_t> out(soft_test_vram(), soft_test_vram() + 1024 * 512);
    if (soft_state.shadow)
        out.insert(out.end(), soft_state.shadow, soft_state.shadow + size_t(soft_state.shadow_width) * soft_state.shadow_height);
    return out;
}

// VRAM followed by the shadow after the sequence of this seed with the given instruction set.
std::vector<uint16_t> run_sequence(int isa, int scale, uint64_t seed, int count) {
    soft_test_begin(scale);
    EXPECT_EQ(soft_set_span_isa(isa), isa);
    RefRandom r{seed};
    fill_with_holes(r);
    for (int i = 0; i < count; i++) {
        random_state(r);
        draw_random(r);
    }
    return vram_and_shadow();
}

TEST(SoftSpanSimd, VectorLoopsDrawWhatThePlainLoopsDraw) {
    IsaGuard guard;
    const int best = soft_span_isa_best();
    if (best == SPAN_ISA_SCALAR) GTEST_SKIP() << "this CPU has neither SSE4.1 nor AVX2";
    struct Case {
        int scale, count;
    } const cases[] = {{1, 1500}, {2, 400}, {4, 120}};
    for (const Case& c : cases) {
        const uint64_t seed = 77 + uint64_t(c.scale);
        const std::vector<uint16_t> plain = run_sequence(SPAN_ISA_SCALAR, c.scale, seed, c.count);
        for (int isa = SPAN_ISA_SSE41; isa <= best; isa++) {
            const std::vector<uint16_t> vec = run_sequence(isa, c.scale, seed, c.count);
            ASSERT_EQ(vec.size(), plain.size());
            EXPECT_EQ(first_difference(plain.data(), vec.data(), plain.size()), "")
                << "scale " << c.scale << " instruction set " << isa;
        }
    }
}

// The dirty VRAM lines after textured triangles, some of whose rows the drawing area cuts to
// nothing at the sides, with the given instruction set.
std::vector<uint64_t> dirty_lines_after_triangles(int isa) {
    soft_test_begin(1);
    EXPECT_EQ(soft_set_span_isa(isa), isa);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    soft_set_draw_area(100, 20, 140, 300);
    // A wide triangle whose rows near its tip lie left of the area, a thin one leaning across
    // it, and a Gouraud one with rows past the area's bottom.
    soft_draw_triangle_textured(40, 10, 0, 0, 200, 60, 90, 40, 60, 130, 20, 100, 0, 480, 0x00A);
    soft_draw_triangle_textured(90, 150, 5, 5, 160, 170, 60, 9, 95, 190, 7, 50, 0, 480, 0x08A);
    soft_draw_triangle_textured_gouraud(110, 250, 0, 0, 0x102030, 139, 280, 30, 30, 0x405060, 105, 340,
                                        10, 60, 0x708090, 0, 481, 0x10A, 0);
    const uint64_t* bits = gpu_vram_dirty_bitmap();
    return std::vector<uint64_t>(bits, bits + 8);
}

TEST(SoftSpanSimd, VectorLoopsMarkTheLinesThePlainLoopsMark) {
    IsaGuard guard;
    const std::vector<uint64_t> plain = dirty_lines_after_triangles(SPAN_ISA_SCALAR);
    EXPECT_NE(plain[0], 0u);
    for (int isa = SPAN_ISA_SSE41; isa <= soft_span_isa_best(); isa++)
        EXPECT_EQ(dirty_lines_after_triangles(isa), plain) << "instruction set " << isa;
}

// VRAM after textured triangles whose rows end at or near the image's right edge (a step there
// cannot store whole), at 1x and in the 2x shadow, with the given instruction set.
std::vector<uint16_t> vram_after_right_edge_triangles(int isa, int scale) {
    soft_test_begin(scale);
    EXPECT_EQ(soft_set_span_isa(isa), isa);
    RefRandom r{99};
    fill_with_holes(r);
    soft_set_draw_area(0, 0, 1023, 511);
    for (int i = 0; i < 40; i++) {
        const int right = 1012 + r.range(0, 20), top = r.range(0, 480);
        soft_draw_triangle_textured(right - r.range(1, 30), top, 0, 0, right, top + r.range(1, 30), 40, 9,
                                    right - r.range(0, 12), top + 31, 7, 60, 0, 480, 0x00A);
    }
    return vram_and_shadow();
}

TEST(SoftSpanSimd, RowsEndingAtTheImageEdgeMatchThePlainLoops) {
    IsaGuard guard;
    for (int scale : {1, 2}) {
        const std::vector<uint16_t> plain = vram_after_right_edge_triangles(SPAN_ISA_SCALAR, scale);
        for (int isa = SPAN_ISA_SSE41; isa <= soft_span_isa_best(); isa++)
            EXPECT_EQ(first_difference(plain.data(), vram_after_right_edge_triangles(isa, scale).data(), plain.size()),
                      "")
                << "scale " << scale << " instruction set " << isa;
    }
}

TEST(SoftSpanSimd, ChoiceIsLimitedToTheCpu) {
    IsaGuard guard;
    const int best = soft_span_isa_best();
    EXPECT_EQ(soft_set_span_isa(SPAN_ISA_SCALAR), SPAN_ISA_SCALAR);
    EXPECT_EQ(soft_span_isa(), SPAN_ISA_SCALAR);
    EXPECT_EQ(soft_set_span_isa(SPAN_ISA_AVX2 + 5), best);
    EXPECT_EQ(soft_set_span_isa(-1), SPAN_ISA_SCALAR);
}

}  // namespace
