// The OpenGL backend at 1x on llvmpipe against the software rasterizer: each fixture list of GPU
// operations is run through both backend tables on the same starting VRAM, and the VRAM read back
// from GL is compared with the software VRAM, mask bits included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/gl_state.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

using OpList = std::function<void(const RenderBackendOps&)>;

// A starting VRAM with colour in every channel and the mask bit on every 7th pixel.
std::vector<uint16_t> start_pattern() {
    std::vector<uint16_t> p(1024 * 512);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            uint16_t v = uint16_t(((x * 3) & 31) | (((y * 5 + x) & 31) << 5) | (((x + y * 7) & 31) << 10));
            if ((x + y) % 7 == 0) v |= 0x8000;
            p[size_t(y) * 1024 + x] = v;
        }
    return p;
}

void common_start(const RenderBackendOps& o, const std::vector<uint16_t>& pattern) {
    o.set_draw_area(0, 0, 1023, 511);
    o.set_draw_offset(0, 0);
    o.set_blend(0, 0);
    o.set_mask_bits(0, 0);
    o.set_texture_window(0);
    o.set_modulation_color(128, 128, 128, 0);
    o.upload(0, 0, 1024, 512, pattern.data());
}

// Pixels that differ are split into coverage differences (one side left the starting pixel as it
// was: the fixtures whose tolerance allows them draw primitives that do not overlap) and value
// differences of pixels both sides drew.
struct Result {
    int mismatches = 0;
    int coverage = 0;         // only one side drew the pixel
    int mask_mismatches = 0;  // among pixels both drew
    int worst_channel = 0;    // largest 5-bit channel difference among pixels both drew
    std::string first;
    std::string first_value;  // the first pixel both drew that differs
};

Result compare(const std::vector<uint16_t>& gl, const std::vector<uint16_t>& soft,
               const std::vector<uint16_t>& start) {
    Result r;
    for (size_t i = 0; i < gl.size(); i++) {
        if (gl[i] == soft[i]) continue;
        r.mismatches++;
        if (gl[i] == start[i] || soft[i] == start[i]) {
            r.coverage++;
        } else {
            if ((gl[i] ^ soft[i]) & 0x8000) r.mask_mismatches++;
            if (r.first_value.empty()) {
                char text[96];
                std::snprintf(text, sizeof(text), "first value difference at (%zu, %zu): gl %04X soft %04X", i % 1024,
                              i / 1024, unsigned(gl[i]), unsigned(soft[i]));
                r.first_value = text;
            }
            for (int s = 0; s < 15; s += 5) {
                const int d = std::abs(int((gl[i] >> s) & 31) - int((soft[i] >> s) & 31));
                if (d > r.worst_channel) r.worst_channel = d;
            }
        }
        if (r.first.empty()) {
            char text[96];
            std::snprintf(text, sizeof(text), "first at (%zu, %zu): gl %04X soft %04X", i % 1024, i / 1024,
                          unsigned(gl[i]), unsigned(soft[i]));
            r.first = text;
        }
    }
    return r;
}

class GlDrawCompare : public testing::Test {
protected:
    std::vector<uint16_t> pattern = start_pattern();
    std::vector<uint16_t> soft_vram, gl_vram, gl_out;

    void SetUp() override { ASSERT_NE(gl_test_window(), nullptr); }

    // Runs the list on both backends; accurate: the accurate-blending setting of the GL side.
    Result run(const OpList& ops, int accurate = 0, std::vector<uint16_t>* soft_download = nullptr,
               std::vector<uint16_t>* gl_download = nullptr,
               const std::function<void(const RenderBackendOps&, std::vector<uint16_t>*)>& download = nullptr) {
        soft_raster_reset();
        soft_vram.assign(1024 * 512, 0);
        soft_init(soft_vram.data());
        common_start(soft_backend_ops, pattern);
        ops(soft_backend_ops);
        if (download) download(soft_backend_ops, soft_download);

        soft_raster_reset();
        EXPECT_EQ(gl_test_create(), 1);
        gl_state.accurate_blending = accurate;
        gl_set_initial_uniforms();
        gl_vram.assign(1024 * 512, 0);
        const RenderBackendOps& g = *gl_backend_ops();
        g.init(gl_vram.data());
        common_start(g, pattern);
        ops(g);
        if (download) download(g, gl_download);
        gl_out.assign(1024 * 512, 0);
        g.vram_transfer_out(0, 0, 1024, 512, gl_out.data());
        gl_test_shutdown();
        soft_raster_reset();
        return compare(gl_out, soft_vram, pattern);
    }
};

TEST_F(GlDrawCompare, FillsIncludingWrapsAndOversizeMatchExactly) {
    const Result r = run([](const RenderBackendOps& o) {
        o.fill(1000, 10, 100, 20, 0x7C1F);   // wraps at x 1024
        o.fill(40, 500, 30, 30, 0x03E0);     // wraps at y 512
        o.fill(1020, 508, 10, 8, 0x001F);    // wraps both ways
        o.fill(200, 100, 2000, 3, 0x1234);   // wider than VRAM: cut to 1024
        o.fill(300, 300, 0, 5, 0x7FFF);      // empty
    });
    EXPECT_EQ(r.mismatches, 0) << r.first;
}

TEST_F(GlDrawCompare, CopiesWithMaskBitsAndCheckMaskMatchExactly) {
    const Result r = run([](const RenderBackendOps& o) {
        o.copy(10, 10, 300, 40, 64, 32);                       // plain: mask bits travel
        o.set_mask_bits(1, 0);
        o.copy(100, 200, 500, 200, 40, 20);                    // set-mask adds bit 15
        o.set_mask_bits(0, 1);
        o.copy(600, 300, 20, 300, 50, 50);                     // masked destination pixels kept
        o.set_mask_bits(1, 1);
        o.copy(700, 100, 750, 400, 33, 17);
        o.set_mask_bits(0, 0);
    });
    EXPECT_EQ(r.mismatches, 0) << r.first;
}

TEST_F(GlDrawCompare, FlatTrianglesAndRectangles) {
    const Result r = run([](const RenderBackendOps& o) {
        o.draw_triangle_flat(10, 10, 200, 30, 60, 180, 0x7C00);
        o.draw_triangle_flat(300, 300, 250, 400, 420, 390, 0x001F);
        o.draw_triangle_flat(500, 20, 501, 200, 700, 21, 0x3DEF);   // thin
        o.set_draw_area(100, 100, 400, 300);
        o.draw_triangle_flat(50, 50, 450, 120, 200, 350, 0x1234);   // clipped by the area
        o.set_draw_area(0, 0, 1023, 511);
        o.draw_rect_flat(800, 50, 37, 21, 0x2A5F);
        o.set_mask_bits(1, 0);
        o.draw_triangle_flat(600, 300, 700, 310, 640, 420, 0x0421);
        o.set_mask_bits(0, 1);
        o.draw_triangle_flat(800, 300, 900, 310, 840, 420, 0x7FFF);   // not over masked pixels
        o.set_mask_bits(0, 0);
    });
    // At 1x GL draws the software rasterizer's own rows: every edge pixel matches.
    EXPECT_EQ(r.mismatches, 0) << r.first;
}

TEST_F(GlDrawCompare, ShadedTriangles) {
    const Result r = run([](const RenderBackendOps& o) {
        o.draw_triangle_gouraud(10, 10, 0x001F, 300, 40, 0x03E0, 80, 250, 0x7C00);
        o.draw_triangle_gouraud(400, 300, 0x7FFF, 380, 500, 0x0000, 700, 420, 0x4210);
    });
    // The colours are the software rasterizer's truncated 5-bit steps, pixel for pixel.
    EXPECT_EQ(r.mismatches, 0) << r.first;
}

TEST_F(GlDrawCompare, Lines) {
    const Result r = run([](const RenderBackendOps& o) {
        o.draw_line_flat(10, 10, 300, 10, 0x7C00);     // horizontal
        o.draw_line_flat(20, 30, 20, 200, 0x03E0);     // vertical
        o.draw_line_flat(50, 50, 250, 150, 0x001F);    // x-major diagonal
        o.draw_line_flat(400, 20, 420, 300, 0x7FFF);   // y-major
        o.draw_line_gouraud(500, 100, 0x001F, 800, 160, 0x7C00);
        // The other octants, a Gouraud line drawn backwards and lines cut by the drawing area.
        o.draw_line_flat(300, 300, 100, 250, 0x7C1F);
        o.draw_line_flat(300, 300, 280, 480, 0x03FF);
        o.draw_line_flat(300, 300, 310, 490, 0x7FE0);
        o.draw_line_flat(300, 300, 120, 330, 0x4210);
        o.draw_line_gouraud(900, 400, 0x7FFF, 600, 300, 0x0000);
        o.set_mask_bits(1, 0);
        o.draw_line_flat(600, 20, 700, 40, 0x1234);
        o.set_mask_bits(0, 0);
        o.set_draw_area(620, 0, 680, 511);
        o.draw_line_flat(580, 60, 720, 90, 0x0C63);
        o.draw_line_gouraud(650, 0, 0x001F, 651, 200, 0x03E0);
        o.set_draw_area(0, 0, 1023, 511);
    });
    // At 1x GL draws the software line stepper's pixels, end pixels and ties included.
    EXPECT_EQ(r.mismatches, 0) << r.first;
}

TEST_F(GlDrawCompare, FourBlendModesWithAccurateBlendingOffAndOn) {
    for (int accurate = 0; accurate <= 1; accurate++)
        for (int mode = 0; mode < 4; mode++) {
            const Result r = run(
                [mode](const RenderBackendOps& o) {
                    o.set_blend(1, mode);
                    o.draw_triangle_flat(10, 10, 400, 20, 100, 300, 0x4A52);
                    o.draw_rect_flat(500, 100, 200, 150, 0x1CE7);
                    o.set_mask_bits(1, 0);
                    o.draw_rect_flat(520, 300, 100, 100, 0x7FFF);
                    o.set_blend(0, 0);
                    o.set_mask_bits(0, 0);
                },
                accurate);
            SCOPED_TRACE("mode " + std::to_string(mode) + " accurate " + std::to_string(accurate));
            // Every pixel is blended to the same 16-bit value, with accurate blending off and on.
            EXPECT_EQ(r.mismatches, 0) << r.first;
        }
}

TEST_F(GlDrawCompare, UploadsAndDownloadsAcrossTheWrap) {
    std::vector<uint16_t> block(40 * 20);
    for (size_t i = 0; i < block.size(); i++) block[i] = uint16_t(i * 37 + 5) | (i % 3 == 0 ? 0x8000 : 0);
    std::vector<uint16_t> soft_down(30 * 30), gl_down(30 * 30);
    const Result r = run(
        [&](const RenderBackendOps& o) {
            o.upload(1000, 500, 40, 20, block.data());   // wraps both ways
            o.poke(1023, 0, 0x8001);
            o.draw_rect_flat(0, 0, 10, 10, 0x0C63);      // a draw next to the upload
        },
        0, &soft_down, &gl_down, [](const RenderBackendOps& o, std::vector<uint16_t>* out) {
            o.vram_transfer_out(1010, 495, 30, 30, out->data());
        });
    EXPECT_EQ(r.mismatches, 0) << r.first;
    EXPECT_EQ(gl_down, soft_down);
}

}  // namespace

namespace {

// Textured rectangles from 4-, 8- and 15-bit pages, raw and modulated, mirrored and windowed.
// The texels carry no bit 15: the software rasterizer does not carry a texel's bit 15 into VRAM.
TEST_F(GlDrawCompare, TexturedRectangles) {
    std::vector<uint16_t> tex(256 * 256);
    for (size_t i = 0; i < tex.size(); i++) tex[i] = uint16_t((0x0842 + i * 7) & 0x7FFF) | 1;
    std::vector<uint16_t> clut(256);
    for (int i = 0; i < 256; i++) clut[i] = uint16_t((i * 0x0123) & 0x7FFF) | 0x0400;
    const OpList ops = [&](const RenderBackendOps& o) {
        o.upload(640, 0, 256, 256, tex.data());
        o.upload(0, 480, 256, 1, clut.data());
        o.set_modulation_color(128, 128, 128, 1);
        o.draw_rect_textured(10, 10, 64, 32, 5, 5, 0, 0, 0x10A);            // 15-bit
        o.draw_rect_textured(100, 10, 64, 32, 0, 0, 0, 480, 0x00A);         // 4-bit
        o.draw_rect_textured(200, 10, 64, 32, 3, 9, 0, 480, 0x08A);         // 8-bit
        o.draw_rect_textured_ex(300, 10, 40, 20, 60, 30, 20, 10, 0, 0, 0x10A);   // mirrored
        o.set_texture_window(0x1 | (0x1 << 5) | (0x2 << 10) | (0x3 << 15));
        o.draw_rect_textured(400, 10, 64, 32, 0, 0, 0, 0, 0x10A);
        o.set_texture_window(0);
        o.set_modulation_color(128, 128, 128, 0);
        o.draw_rect_textured(10, 100, 64, 32, 5, 5, 0, 0, 0x10A);           // neutral modulation
    };
    // At 1x the modulation is the console's with accurate blending off (a channel k is k/31 in
    // the surface) and on (k x 8/255): every pixel matches.
    const Result plain = run(ops, 0);
    EXPECT_EQ(plain.mismatches, 0) << plain.first;
    const Result accurate = run(ops, 1);
    EXPECT_EQ(accurate.mismatches, 0) << accurate.first;
}

// Every 5-bit modulation channel over every texel channel, accurate blending off and on: one
// sprite row per modulation colour (the 8-bit colour's low three bits vary and do not count) over
// texels 1..31 in all three channels, and one Gouraud textured triangle per colour.
TEST_F(GlDrawCompare, ModulationIsTheConsolesForEveryChannelPair) {
    std::vector<uint16_t> tex(32);
    for (int t = 0; t < 32; t++) tex[size_t(t)] = uint16_t(t | t << 5 | t << 10);
    const OpList ops = [&](const RenderBackendOps& o) {
        o.upload(640, 0, 32, 1, tex.data());
        for (int m = 0; m < 32; m++) {
            const int c = m * 8 + m % 8;
            o.set_modulation_color(c, 255 - c, (c * 5) & 0xFF, 0);
            o.draw_rect_textured(10, 10 + m, 32, 1, 0, 0, 0, 0, 0x10A);
            const uint32_t v = uint32_t(c | (255 - c) << 8 | ((c * 3) & 0xFF) << 16);
            o.draw_triangle_textured_gouraud(100, 10 + 4 * m, 0, 0, v, 132, 10 + 4 * m, 32, 0, v, 100, 14 + 4 * m, 0,
                                             0, v, 0, 0, 0x10A, 0);
        }
    };
    for (int accurate = 0; accurate <= 1; accurate++) {
        const Result r = run(ops, accurate);
        EXPECT_EQ(r.mismatches, 0) << "accurate " << accurate << ": " << r.first;
    }
}

}  // namespace

namespace {

// A 15-bit texture page at (640, 0) and 4- and 8-bit palettes on line 480, texels and palette
// entries without bit 15 (see TexturedRectangles).
struct TexturedFixture {
    std::vector<uint16_t> tex = std::vector<uint16_t>(256 * 256), clut = std::vector<uint16_t>(256);
    TexturedFixture() {
        for (size_t i = 0; i < tex.size(); i++) tex[i] = uint16_t((0x0842 + i * 7) & 0x7FFF) | 1;
        for (int i = 0; i < 256; i++) clut[i] = uint16_t((i * 0x0123) & 0x7FFF) | 0x0400;
        // u 64 of the first lines stands out, so a triangle that samples it shows it.
        for (int y = 0; y < 64; y++) tex[size_t(y) * 256 + 64] = 0x7C00;
    }
    void load(const RenderBackendOps& o) const {
        o.upload(640, 0, 256, 256, tex.data());
        o.upload(0, 480, 256, 1, clut.data());
    }
};

// Textured triangles from 4-, 8- and 15-bit pages through palettes, texture windows, the four
// blend modes and the mask bits, raw and modulated. Each triangle samples one texel (its three
// texture coordinates are equal), so the texel-to-VRAM path is compared exactly; how the two
// sides interpolate texture coordinates is compared in AffineTrianglesSampleTheConsoleTexelRange
// and GouraudTexturedTrianglesFollowTheRowInterpolation.
TEST_F(GlDrawCompare, TexturedTrianglesThroughPalettesWindowsBlendsAndMasks) {
    const TexturedFixture f;
    const OpList ops = [&](const RenderBackendOps& o) {
        f.load(o);
        struct Source {
            int u, v, clut_y, page;
        };
        const Source sources[] = {{37, 5, 0, 0x10A}, {12, 40, 480, 0x00A}, {201, 9, 480, 0x08A}};
        int n = 0;
        for (const Source& src : sources)
            for (int window = 0; window < 2; window++)
                for (int blend = -1; blend < 4; blend++)
                    for (int raw = 0; raw < 2; raw++) {
                        const int x = 10 + (n % 8) * 76, y = 10 + (n / 8) * 70;   // clear of the page and palettes
                        n++;
                        o.set_texture_window(window ? (0x3 | (0x1 << 5) | (0x2 << 10) | (0x1 << 15)) : 0);
                        o.set_blend(blend >= 0, blend & 3);
                        o.set_modulation_color(96 + 20 * raw, 128, 200, raw);
                        o.draw_triangle_textured(x, y, src.u, src.v, x + 70, y + 8, src.u, src.v, x + 20, y + 60, src.u,
                                                 src.v, 0, src.clut_y, src.page);
                    }
        o.set_blend(0, 0);
        o.set_texture_window(0);
        o.set_modulation_color(128, 128, 128, 1);
        // A masked rectangle (its coverage is exact on both sides), then a triangle across it.
        o.set_mask_bits(1, 0);
        o.draw_rect_textured(100, 420, 60, 40, 30, 3, 0, 0, 0x10A);
        o.set_mask_bits(0, 1);
        o.draw_triangle_textured(120, 410, 9, 9, 220, 420, 9, 9, 160, 505, 9, 9, 0, 480, 0x00A);
        o.set_mask_bits(0, 0);
    };
    const Result r = run(ops, 1);
    EXPECT_EQ(r.mismatches, 0) << r.first;
}

// The texels an affine triangle may sample: u 0..64 growing to the right stops at 63, mirrored
// it samples 1..64, and u 250..260 wraps over the whole page. Both sides are checked for the
// column of u 64 (red) directly.
TEST_F(GlDrawCompare, AffineTrianglesSampleTheConsoleTexelRange) {
    const TexturedFixture f;
    const OpList ops = [&](const RenderBackendOps& o) {
        f.load(o);
        o.set_modulation_color(128, 128, 128, 1);
        o.draw_triangle_textured(10, 10, 0, 0, 74, 10, 64, 0, 10, 60, 0, 50, 0, 0, 0x10A);
        o.draw_triangle_textured(100, 10, 64, 0, 164, 10, 0, 0, 100, 60, 64, 50, 0, 0, 0x10A);
        o.draw_triangle_textured(200, 10, 250, 0, 210, 10, 260, 0, 200, 40, 250, 30, 0, 0, 0x10A);
    };
    const Result r = run(ops, 1);
    auto red_in = [](const std::vector<uint16_t>& v, int x0, int x1) {
        int n = 0;
        for (int y = 10; y <= 60; y++)
            for (int x = x0; x <= x1; x++) n += v[size_t(y) * 1024 + x] == 0x7C00;
        return n;
    };
    for (const auto* side : {&gl_out, &soft_vram}) {
        const char* name = side == &gl_out ? "gl" : "soft";
        EXPECT_EQ(red_in(*side, 10, 74), 0) << name << ": u 0..64 to the right never samples 64";
        EXPECT_GT(red_in(*side, 100, 164), 0) << name << ": mirrored it does";
        // The first pixel of each row of the mirrored triangle samples 64, never 0.
        EXPECT_EQ((*side)[size_t(20) * 1024 + 100], 0x7C00) << name;
    }
    // At 1x GL samples the texel the software rasterizer takes from its rows' interpolation.
    EXPECT_EQ(r.mismatches, 0) << r.first;
}

// Textured triangles whose texture coordinates and vertex colours vary along the rows: magnified,
// minified, mirrored, wrapping and windowed, flat and Gouraud modulated, semi-transparent and
// masked. At 1x both sides take each pixel's texel and modulation from the same interpolation.
// Nothing is drawn over the page or the palettes.
TEST_F(GlDrawCompare, GouraudTexturedTrianglesFollowTheRowInterpolation) {
    const TexturedFixture f;
    const OpList ops = [&](const RenderBackendOps& o) {
        f.load(o);
        o.set_modulation_color(128, 128, 128, 0);
        o.draw_triangle_textured(10, 10, 0, 0, 200, 30, 40, 3, 40, 190, 7, 120, 0, 0, 0x10A);      // magnified
        o.draw_triangle_textured(220, 10, 0, 0, 260, 12, 250, 10, 225, 60, 30, 200, 0, 480, 0x08A);   // minified
        o.draw_triangle_textured_gouraud(300, 20, 60, 5, 0x0000FF, 480, 40, 3, 90, 0x00FF00, 330, 220, 200, 250,
                                         0xFF0000, 0, 480, 0x00A, 0);
        o.draw_triangle_textured_gouraud(500, 20, 250, 0, 0x808080, 630, 20, 270, 0, 0x808080, 500, 200, 250, 60,
                                         0x808080, 0, 0, 0x10A, 0);   // uniform neutral: raw
        o.set_texture_window(0x3 | (0x1 << 5) | (0x2 << 10) | (0x1 << 15));
        o.draw_triangle_textured_gouraud(910, 260, 0, 0, 0x204060, 1020, 280, 90, 30, 0x6040FF, 930, 500, 10, 120,
                                         0x10F020, 0, 0, 0x10A, 0);
        o.set_texture_window(0);
        o.set_blend(1, 1);
        o.draw_triangle_textured_gouraud(20, 250, 5, 5, 0x3050A0, 260, 270, 100, 20, 0xA05030, 60, 450, 30, 140,
                                         0x50A030, 0, 0, 0x10A, 0);
        o.set_blend(1, 0);
        o.set_modulation_color(200, 90, 150, 0);
        o.draw_triangle_textured(300, 260, 64, 50, 500, 300, 0, 0, 320, 450, 40, 90, 0, 480, 0x08A);
        o.set_blend(0, 0);
        o.set_mask_bits(1, 1);
        o.draw_triangle_textured_gouraud(520, 260, 0, 0, 0xFFFFFF, 900, 280, 120, 30, 0x000000, 600, 470, 30,
                                         100, 0x808080, 0, 0, 0x10A, 0);
        o.set_mask_bits(0, 0);
    };
    const Result r = run(ops, 1);
    EXPECT_EQ(r.mismatches, 0) << r.first;
}

// Semi-transparent textured triangles whose palette mixes texels with bit 15 (blended) and
// without (opaque), in the four modes, raw, neutral and with other modulation colours, over a
// background with mask bits, with check-mask off and on.
TEST_F(GlDrawCompare, SemiTransparentTexelsBlendAsTheConsoleInEveryMode) {
    TexturedFixture f;
    for (int i = 0; i < 256; i++)
        if (i % 3 == 0) f.clut[size_t(i)] |= 0x8000;
    const OpList ops = [&](const RenderBackendOps& o) {
        f.load(o);
        int n = 0;
        for (int check = 0; check < 2; check++)
            for (int mode = 0; mode < 4; mode++)
                for (int tint = 0; tint < 3; tint++) {
                    const int x = 10 + (n % 4) * 150, y = 10 + (n / 8) * 56 + (n % 8 >= 4 ? 28 : 0);
                    n++;   // clear of the page and palettes
                    o.set_mask_bits(0, check);
                    o.set_blend(1, mode);
                    if (tint == 2) o.set_modulation_color(200, 90, 150, 0);
                    else o.set_modulation_color(128, 128, 128, tint);   // neutral, then raw
                    o.draw_triangle_textured(x, y, 0, 0, x + 140, y + 5, 90, 20, x + 20, y + 50, 30, 120, 0, 480, 0x08A);
                }
        o.set_blend(0, 0);
        o.set_mask_bits(0, 0);
    };
    // With accurate blending (k x 8/255 in the surface) every blend is the console's; without it a
    // texel channel k is k/31 and a blended channel may land one step off.
    const Result r = run(ops, 1);
    EXPECT_EQ(r.mismatches, 0) << r.first;
}

// A page drawn into and sampled within one batch: the hazard check packs what GL drew first.
TEST_F(GlDrawCompare, SamplingAPageDrawnInTheSameBatch) {
    const TexturedFixture f;
    const Result r = run(
        [&](const RenderBackendOps& o) {
            f.load(o);
            o.set_modulation_color(128, 128, 128, 1);
            o.draw_rect_textured(700, 20, 32, 32, 0, 0, 0, 0, 0x10A);        // into the page itself
            o.draw_rect_flat(650, 40, 40, 20, 0x03E0);
            o.draw_rect_textured(10, 10, 128, 64, 0, 0, 0, 0, 0x10A);        // samples both
            o.draw_rect_flat(0, 480, 8, 1, 0x001F);                          // into the palette
            o.draw_rect_textured(200, 10, 64, 64, 0, 0, 0, 480, 0x00A);
        },
        1);
    EXPECT_EQ(r.mismatches, 0) << r.first;
}

}  // namespace
