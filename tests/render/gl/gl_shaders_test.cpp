// The drawing programs at 1x on llvmpipe: each case draws into a small target and reads it back.
// Texel lookups are checked against the software rasterizer's fetch on the same VRAM.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/gl_state.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/soft_pixel.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

// Shared by the tests below and not reset between them, so a test has to write each texel it
// samples. It is only the CPU copy: the shaders see a change after upload_vram().
std::vector<uint16_t> vram(1024 * 512);

// Primitive state that draw() copies into all of its vertices. The defaults describe an opaque,
// unmodulated, unfiltered 15-bit primitive on the page at (0, 0), so a test sets only what it is
// about.
struct Prim {
    // The page and CLUT origins are in VRAM pixels, not texpage units. Depth is 0 for 4-bit, 1 for
    // 8-bit and 2 for 15-bit; the CLUT matters only for the first two.
    int page_x = 0, page_y = 0, depth = 2, clut_x = 0, clut_y = 0;
    // Texture window as one packed word, in the same layout soft_set_texture_window() takes. 0 is
    // no window.
    uint32_t twin = 0;
    // raw 1 shows the texel as it is, raw 0 modulates it by col. semi is 0 for opaque, otherwise
    // the PS1 blend mode plus one, so mode 0 stays distinct from opaque.
    int raw = 1, semi = 0, filter = 0;
    float col = 0.5f;
    // Order is u min, v min, u max, v max, both ends inclusive. The default spans a whole 256 x
    // 256 page and so restricts nothing.
    int limits[4] = {0, 0, 255, 255};
    // A replacement texture (0: none) with its mode and source (page origin, native extent).
    GLuint hd_texture = 0;
    int hd_mode = 0;
    // Page origin x and y, then native width and height. The extent is what a replacement is
    // stretched over, whatever its own texel size.
    float hd_source[4] = {0, 0, 1, 1};
};

// Gives each test a fresh renderer and a 256 x 256 RGBA8 target. The usual order in a test is to
// fill vram, call upload_vram(), clear(), draw() and then read(). Blend state and the uniforms set
// through set_int() persist between draws of one test, so a test that changes them puts them back.
class GlShaders : public testing::Test {
protected:
    // One texture page in each direction, so a single draw can show every texel of a page.
    static constexpr int W = 256, H = 256;
    GLuint target_tex = 0, target_fbo = 0;

    // A failed ASSERT here makes gtest skip the test body but still run TearDown(), so no case
    // draws without a context or a target.
    void SetUp() override {
        ASSERT_NE(gl_test_window(), nullptr);
        ASSERT_EQ(gl_test_create(), 1);
        // The cases below are written for plain blending and no dithering unless they set them.
        accurate_blending(false);
        dithering(0);
        target_tex = gl_create_texture(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        ASSERT_EQ(gl_create_fbo(&target_fbo, target_tex, 0), 1);
    }
    void TearDown() override { gl_test_shutdown(); }

    // Copies all of vram, so call it after the last write and before draw(). The texture holds
    // integers, hence GL_RED_INTEGER: the shader gets the 16-bit words unconverted. The unpack
    // alignment goes back to 4, the GL default, for the RGBA uploads elsewhere.
    void upload_vram() {
        glBindTexture(GL_TEXTURE_2D, gl_state.vram_u16_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, vram.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // The tests use the clear colour as a marker for pixels that were not drawn. Clearing to (0.2,
    // 0.4, 0.6, 0.5), for instance, reads back as 51, 102, 153, 128.
    void clear(float r, float g, float b, float a) {
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, target_fbo);
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // A quad over native pixels x0..x1, y0..y1 whose texture coordinates run u0..u1, v0..v1.
    void draw(const Prim& p, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
        TexVertex corner[4];
        const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
        const float us[4] = {u0, u1, u0, u1}, vs[4] = {v0, v0, v1, v1};
        for (int i = 0; i < 4; i++) {
            TexVertex& t = corner[i];
            // Fields that are not assigned below reach the shader as zero and not as stack
            // contents.
            std::memset(&t, 0, sizeof(t));
            t.pos[0] = xs[i];
            t.pos[1] = ys[i];
            t.uv[0] = us[i];
            t.uv[1] = vs[i];
            t.col[0] = t.col[1] = t.col[2] = p.col;
            t.col[3] = 1.0f;
            t.tpage[0] = float(p.page_x);
            t.tpage[1] = float(p.page_y);
            t.clut[0] = float(p.clut_x);
            t.clut[1] = float(p.clut_y);
            t.depth = float(p.depth);
            t.raw = float(p.raw);
            for (int k = 0; k < 4; k++) t.limits[k] = float(p.limits[k]);
            t.semi = float(p.semi);
            // The packed window has 20 bits and a float holds integers up to 24 bits exactly, so
            // the conversion loses nothing.
            t.twin = float(p.twin);
            t.filter = float(p.filter);
            t.hd_mode = float(p.hd_mode);
            for (int k = 0; k < 4; k++) t.hd_source[k] = p.hd_source[k];
        }
        // Corners are numbered top left, top right, bottom left, bottom right. The two triangles
        // share the diagonal from corner 1 to corner 2 and have the same winding.
        const TexVertex tri[6] = {corner[0], corner[1], corner[2], corner[1], corner[3], corner[2]};
        GlRendererState& s = gl_state;
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, target_fbo);
        // The viewport is the size of VRAM and larger than the target, so anything drawn at x or y
        // of 256 and above is lost. Native row y lands in framebuffer row y without a flip, which
        // is what lets the tests index the result of read() by native coordinates.
        glViewport(0, 0, 1024, 512);   // native pixels map 1:1 onto the target
        gl_fn.UseProgram(s.textured_program);
        gl_fn.ActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s.vram_u16_texture);
        gl_fn.ActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, s.vram_u16_texture);
        gl_fn.ActiveTexture(GL_TEXTURE2);
        // Unit 2 is for the replacement. Without one it gets present_texture, so it does not keep
        // a texture from an earlier draw.
        glBindTexture(GL_TEXTURE_2D, p.hd_texture ? p.hd_texture : s.present_texture);
        // Unit 0 has to be active again because upload_vram() and the texture uploads in the tests
        // bind without choosing a unit.
        gl_fn.ActiveTexture(GL_TEXTURE0);
        gl_fn.BindVertexArray(s.textured_vao);
        gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.textured_vbo);
        gl_fn.BufferData(GL_ARRAY_BUFFER, sizeof(tri), tri, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        gl_fn.BindVertexArray(0);
        gl_fn.BindBuffer(GL_ARRAY_BUFFER, 0);
        gl_fn.UseProgram(0);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Returns the whole target with framebuffer row 0 first, so the bytes of pixel (x, y) start at
    // (y * W + x) * 4.
    std::vector<uint8_t> read() {
        std::vector<uint8_t> px(size_t(W) * H * 4);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, target_fbo);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }

    // The value stays in the program until it is set again. A name the program does not have gives
    // location -1, which glUniform1i ignores without an error, so a typing mistake here shows only
    // as a wrong picture.
    void set_int(const char* name, int v) {
        gl_fn.UseProgram(gl_state.textured_program);
        gl_fn.Uniform1i(gl_fn.GetUniformLocation(gl_state.textured_program, name), v);
        gl_fn.UseProgram(0);
    }
};

// A drawn pixel back as a 15-bit VRAM value with bit 15 from alpha (k/31 colour basis).
uint16_t as_vram(const uint8_t* p) {
    // Rounds to the nearest of the 32 levels, undoing v * 255 / 31. Level 15 is stored as 123, and
    // (123 * 31 + 127) / 255 gives 15 again.
    auto k = [](uint8_t b) { return uint16_t((b * 31 + 127) / 255); };
    return uint16_t(k(p[0]) | k(p[1]) << 5 | k(p[2]) << 10 | (p[3] >= 128 ? 0x8000 : 0));
}

// One lookup setup, handed to the shader as Prim fields and to the software fetch as raw register
// bits.
struct FetchCase {
    const char* what;
    int texpage;   // GP0 texpage bits: x base, y base, depth
    int clut_x, clut_y;
    // Four 5-bit fields from bit 0 up: mask x, mask y, offset x, offset y.
    uint32_t window;
};

// Draws a full page per case and compares all 65536 pixels with tex_fetch() at the same
// coordinates, for each depth with and without a texture window.
TEST_F(GlShaders, TexelFetchesMatchSoftwareRasterizer) {
    uint32_t seed = 12345;
    for (uint16_t& w : vram) {
        // A fixed seed gives the same VRAM in every run, so a reported mismatch can be reproduced.
        // The word comes from bits 15 to 30 and the choice of zeros from bits 8 to 12, which makes
        // about one word in 32 transparent.
        seed = seed * 1103515245u + 12345u;
        w = uint16_t(seed >> 15);
        if ((seed >> 8 & 31) == 0) w = 0;   // transparent texels and palette entries
    }
    upload_vram();
    soft_init(vram.data());
    const FetchCase cases[] = {
        {"4-bit", 0x005, 320, 480, 0},
        {"8-bit", 0x093, 512, 300, 0},
        {"15-bit", 0x11A, 0, 0, 0},
        {"4-bit window", 0x002, 16, 500, 3 | 2 << 5 | 5 << 10 | 1 << 15},
        {"8-bit window", 0x091, 992, 100, 0x1F | 0x0F << 5 | 0x0A << 10 | 0x15 << 15},
        {"15-bit window", 0x10F, 0, 0, 7 | 7 << 5 | 2 << 10 | 3 << 15},
    };
    for (const FetchCase& c : cases) {
        Prim p;
        // Unpacks the texpage for the shader. 0x093 gives x 3 * 64 = 192, y 0x10 * 16 = 256 and
        // depth 1, which is 8-bit.
        p.page_x = (c.texpage & 0xF) * 64;
        p.page_y = (c.texpage & 0x10) * 16;
        // Bit 8 is tested first, so depth field values 2 and 3 both count as 15-bit.
        p.depth = (c.texpage & 0x100) ? 2 : ((c.texpage >> 7) & 3) == 1 ? 1 : 0;
        p.clut_x = c.clut_x;
        p.clut_y = c.clut_y;
        p.twin = c.window;
        // Zero is needed here: a transparent texel is discarded and leaves the clear colour, which
        // as_vram() turns into 0, the same value the software fetch returns for it.
        clear(0, 0, 0, 0);
        // Texture coordinates run along with the positions, so pixel (u, v) shows texel (u, v).
        draw(p, 0, 0, W, H, 0, 0, W, H);
        const std::vector<uint8_t> px = read();
        // The software side keeps its window as global state, so it has to follow each case before
        // tex_fetch() is called.
        soft_set_texture_window(c.window);
        int mismatches = 0;
        for (int v = 0; v < H; v++)
            for (int u = 0; u < W; u++) {
                const uint16_t want = tex_fetch(u, v, c.texpage, c.clut_x, c.clut_y);
                const uint16_t got = as_vram(&px[(size_t(v) * W + u) * 4]);
                // The increment runs for every mismatch, but only the first four are printed. The
                // total is checked after the loops.
                if (got != want && mismatches++ < 4)
                    ADD_FAILURE() << c.what << " at " << u << "," << v << ": " << std::hex << got << " want " << want;
            }
        EXPECT_EQ(mismatches, 0) << c.what;
    }
    // Leaves no window behind for later users of the software rasterizer.
    soft_set_texture_window(0);
}

// The left half of the page is 0x0000, which is not drawn, and the right half 0x8000, which is
// black with the mask bit and is drawn. Both have zero colour, so a filter has to tell them apart
// by the whole word.
TEST_F(GlShaders, TransparentTexelDiscardedAndBlackDrawnInEveryFilter) {
    std::fill(vram.begin(), vram.end(), 0);
    for (int y = 0; y < 256; y++)
        for (int x = 128; x < 256; x++) vram[size_t(y) * 1024 + x] = 0x8000;
    upload_vram();
    for (int filter = 0; filter < 4; filter++) {
        clear(0.2f, 0.4f, 0.6f, 0.5f);
        Prim p;
        p.filter = filter;
        draw(p, 0, 0, 256, 16, 0, 0, 256, 16);
        const std::vector<uint8_t> px = read();
        // The samples sit in the middle of each half, far from the edge at x = 128 where a filter
        // may mix both kinds of texel.
        const uint8_t* zero = &px[(size_t(8) * W + 64) * 4];
        const uint8_t* black = &px[(size_t(8) * W + 192) * 4];
        EXPECT_EQ(zero[0], 51) << "filter " << filter;
        EXPECT_EQ(zero[3], 128) << "filter " << filter;
        EXPECT_EQ(black[0] | black[1] | black[2], 0) << "filter " << filter;
        EXPECT_EQ(black[3], 255) << "filter " << filter;
    }
}

// The replacement's alpha byte by mode: 2 (a pack image) is drawn from 128 on and never
// semi-transparent; 4 (a composition) is drawn from 1 on and semi-transparent below 255; 3 (a pack
// image with the semi-transparency marker) is semi-transparent up to 242 and opaque from 243 on,
// and not drawn when all four channels are 0 or when it is opaque black. The drawn bit shows as
// the target's alpha; each case is one 16-pixel cell of one row.
TEST_F(GlShaders, ReplacementAlphaThresholdsByMode) {
    // With VRAM all zero the native texels are transparent, so any colour in the target must come
    // from the replacement.
    std::fill(vram.begin(), vram.end(), 0);
    upload_vram();
    struct Case {
        int mode;
        uint8_t alpha;
        uint32_t rgb;      // bytes R, G, B
        int drawn_alpha;   // -1: not drawn (the clear colour stays)
    };
    const Case cases[] = {
        {3, 241, 0x408000, 255}, {3, 242, 0x408000, 255}, {3, 243, 0x408000, 0}, {3, 255, 0x408000, 0},
        {3, 0, 0, -1}, {3, 243, 0, -1}, {3, 242, 0, 255},
        {2, 127, 0x408000, -1}, {2, 128, 0x408000, 0},
        {4, 0, 0x408000, -1}, {4, 1, 0x408000, 255}, {4, 254, 0x408000, 255}, {4, 255, 0x408000, 0},
    };
    // One texel and one 16-pixel cell per case. The 13 cases take 208 pixels of the row; the
    // 256-pixel target has room for 16.
    constexpr int n = sizeof cases / sizeof cases[0];
    std::vector<uint32_t> texels;
    // On a little-endian host the lowest byte is red, so alpha 241 with 0x408000 is uploaded as
    // the bytes 0, 128, 64, 241.
    for (const Case& c : cases) texels.push_back(uint32_t(c.alpha) << 24 | c.rgb);
    const GLuint hd = gl_create_texture(GL_RGBA8, n, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, hd);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, n, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Nearest sampling keeps each alpha byte exact. Mixing with a neighbouring texel would blur
    // thresholds that are one step apart, such as 242 and 243.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);

    clear(0.2f, 0.4f, 0.6f, 0.5f);
    const float cell = 16.0f;
    for (int i = 0; i < n; i++) {
        Prim p;
        p.hd_texture = hd;
        p.hd_mode = cases[i].mode;
        // With 13 cells the extent is 208. The centre of cell i is at u = 16 * i + 8, which scales
        // by 13 / 208 to i + 0.5, the centre of texel i.
        p.hd_source[2] = cell * n;   // the whole row is the native extent: cell i samples texel i
        p.hd_source[3] = cell;
        draw(p, cell * i, 0, cell * (i + 1), cell, cell * i, 0, cell * (i + 1), cell);
    }
    const std::vector<uint8_t> px = read();
    glDeleteTextures(1, &hd);
    for (int i = 0; i < n; i++) {
        const Case& c = cases[i];
        const uint8_t* at = &px[(size_t(8) * W + size_t(i * 16 + 8)) * 4];
        if (c.drawn_alpha < 0) {
            EXPECT_EQ(at[0], 51) << "mode " << c.mode << " alpha " << int(c.alpha) << ": not drawn";
            EXPECT_EQ(at[3], 128) << "mode " << c.mode << " alpha " << int(c.alpha);
        } else {
            EXPECT_EQ(at[3], c.drawn_alpha) << "mode " << c.mode << " alpha " << int(c.alpha);
            // Green tells the replacement from the background: 128 in the coloured cases, 0 in the
            // black one, against 102 from the clear.
            EXPECT_EQ(at[1], c.rgb >> 8 & 0xFF) << "mode " << c.mode << " alpha " << int(c.alpha) << ": its colour";
        }
    }
}

// The shader multiplies the texel by twice the vertex colour and clamps. Level 15 is 123 in 8 bits
// and level 20 is 165: colour 1.0 gives 247 and, from 329, 255; colour 0.25 gives 62 and 82.
TEST_F(GlShaders, ModulationHalfIsNeutralAndFullDoubles) {
    for (int x = 0; x < 128; x++) vram[x] = 0x3DEF;   // 15 in every channel
    for (int x = 128; x < 256; x++) vram[x] = 0x5294; // 20: doubled, clamps
    upload_vram();
    struct Case {
        float col;
        uint8_t left, right;
    };
    const Case cases[] = {{0.5f, 123, 165}, {1.0f, 247, 255}, {0.25f, 62, 82}};
    for (const Case& c : cases) {
        clear(0, 0, 0, 0);
        Prim p;
        p.raw = 0;
        p.col = c.col;
        draw(p, 0, 0, 256, 1, 0, 0, 256, 1);
        const std::vector<uint8_t> px = read();
        EXPECT_NEAR(px[64 * 4], c.left, 1) << c.col;
        EXPECT_NEAR(px[192 * 4], c.right, 1) << c.col;
    }
}

// Opaque and semi-transparent texels are blended correctly in a single draw, because the shader
// supplies the destination factor per fragment through its second colour output.
TEST_F(GlShaders, PerFragmentBlendFactors) {
    for (int x = 0; x < 128; x++) vram[x] = 0x3DEF;            // opaque texel (bit clear)
    for (int x = 128; x < 256; x++) vram[x] = 0x3DEF | 0x8000; // semi-transparent texel
    upload_vram();
    // Mode 4 selects the output with per-fragment factors that the blend function below expects.
    set_int("u_semimode", 4);
    struct Case {
        int ps1_mode;
        uint8_t left, right;
    };
    // Destination white. Opaque: the texel replaces it. Mode 0: half texel + half destination;
    // mode 1: texel + destination (saturates); mode 3: quarter texel + destination.
    const Case cases[] = {{0, 123, 189}, {1, 123, 255}, {3, 123, 255}};
    for (const Case& c : cases) {
        clear(1, 1, 1, 1);
        glEnable(GL_BLEND);
        gl_fn.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // Colour becomes source + destination * second output's alpha, so the shader has to scale
        // the source itself. The target's alpha is the source alpha alone, which keeps the mask
        // bit out of the blending.
        gl_fn.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        Prim p;
        p.semi = c.ps1_mode + 1;
        draw(p, 0, 0, 256, 1, 0, 0, 256, 1);
        glDisable(GL_BLEND);
        const std::vector<uint8_t> px = read();
        EXPECT_NEAR(px[64 * 4], c.left, 1) << "mode " << c.ps1_mode;
        EXPECT_EQ(px[64 * 4 + 3], 0) << "mode " << c.ps1_mode;   // mask bit from the texel
        EXPECT_NEAR(px[192 * 4], c.right, 1) << "mode " << c.ps1_mode;
        EXPECT_EQ(px[192 * 4 + 3], 255) << "mode " << c.ps1_mode;
    }
    set_int("u_semimode", 0);
}

// The texel left of u = 0 tells the order of the two steps. Wrapping first turns -1 into 255,
// which the limits bring down to 20, blue. Clamping first raises -1 to 10, red. Green would mean
// that the limits were not applied.
TEST_F(GlShaders, StableClampsBeforeWrapBilinearWrapsFirst) {
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 256; x++) vram[size_t(y) * 1024 + x] = 0x03E0;   // green
    for (int y = 0; y < 16; y++) {
        vram[size_t(y) * 1024 + 10] = 0x001F;   // u min: red
        vram[size_t(y) * 1024 + 20] = 0x7C00;   // u max: blue
    }
    upload_vram();
    struct Case {
        int filter;
        uint16_t want;
    };
    // A footprint just left of u = 0 (constant, so no derivatives).
    const Case cases[] = {{1, 0x7C00}, {2, 0x001F}, {3, 0x001F}, {0, 0x7C00}};
    for (const Case& c : cases) {
        clear(0, 0, 0, 0);
        Prim p;
        p.filter = c.filter;
        p.limits[0] = 10;
        p.limits[2] = 20;
        // All four corners get the same coordinates, so every pixel of the quad samples the same
        // place: just inside texel -1 across and texel 5 down.
        const float u = -0.984375f, v = 5.015625f;
        draw(p, 0, 0, 8, 8, u, v, u, v);
        const std::vector<uint8_t> px = read();
        EXPECT_EQ(as_vram(&px[(size_t(4) * W + 4) * 4]), c.want) << "filter " << c.filter;
    }
}

// The flat program takes the mask bit and the dither eligibility from one vertex float, and
// dithers only when that code and the uniform both ask for it.
TEST_F(GlShaders, FlatColourMaskBitAndDither) {
    GlRendererState& s = gl_state;
    struct Case {
        float a;      // mask + 2 x sz + dither code
        int dither;   // u_dither
        uint8_t alpha;
        uint8_t at[4];   // red at native x 0..3 of row 0
    };
    // Dithered output is cut to 5 bits. 0.5 is 127.5 in 8 bits; with -4, 0 or -3 added it stays in
    // level 15, read back as 123, and with 1 added it reaches level 16, read back as 132.
    // Undithered colour is not cut and stays 128.
    const Case cases[] = {
        {1.0f, 0, 255, {128, 128, 128, 128}},
        {0.0f, 1, 0, {128, 128, 128, 128}},   // not eligible: no dither
        {GPU_GEO_DITHER_CODE, 1, 0, {123, 123, 123, 132}},   // table row 0: -4, 0, -3, 1
        {GPU_GEO_DITHER_CODE + 1.0f, 1, 255, {123, 123, 123, 132}},
    };
    for (const Case& c : cases) {
        clear(0, 0, 0, 0);
        GeoVertex q[6];
        const float xs[6] = {0, 8, 0, 8, 8, 0}, ys[6] = {0, 0, 8, 0, 8, 8};
        for (int i = 0; i < 6; i++) q[i] = GeoVertex{xs[i], ys[i], 0.5f, 0.5f, 0.5f, c.a};
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, target_fbo);
        glViewport(0, 0, 1024, 512);
        gl_fn.UseProgram(s.flat_program);
        gl_fn.Uniform1i(s.u.flat_dither, c.dither);
        gl_fn.BindVertexArray(s.flat_vao);
        gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.flat_vbo);
        gl_fn.BufferData(GL_ARRAY_BUFFER, sizeof(q), q, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        // Uniforms belong to the program, so dithering is switched off again after the draw.
        gl_fn.Uniform1i(s.u.flat_dither, 0);
        gl_fn.BindVertexArray(0);
        gl_fn.UseProgram(0);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
        const std::vector<uint8_t> px = read();
        for (int x = 0; x < 4; x++) EXPECT_NEAR(px[x * 4], c.at[x], 1) << "a " << c.a << " x " << x;
        EXPECT_EQ(px[3], c.alpha) << "a " << c.a;
    }
}

// Draws a present-stage program (present or blend) over the whole target.
void draw_fullscreen(GLuint fbo, int w, int h) {
    // The caller selects the program, its uniforms and its textures first. The program is unbound
    // at the end, so each pass needs its own UseProgram, while uniform values carry over from pass
    // to pass.
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    gl_fn.BindVertexArray(gl_state.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.BindVertexArray(0);
    gl_fn.UseProgram(0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(GlShaders, PresentOrientationAndGamma) {
    // Row 0 of the source red, row 1 blue: with the rectangle's top at v = 0 the screen's top
    // edge (the last framebuffer row) shows row 0.
    const uint8_t src[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    GLuint tex = gl_create_texture(GL_RGBA8, 1, 2, GL_RGBA, GL_UNSIGNED_BYTE);
    // No bind comes before this upload: it relies on gl_create_texture() leaving the new texture
    // bound. The other tests that upload right after creating a texture do the same.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 2, GL_RGBA, GL_UNSIGNED_BYTE, src);
    const GlUniforms& u = gl_state.u;
    struct Case {
        float gamma;
        uint8_t top_red, bottom_blue;
    };
    // Full and empty channels look the same under any positive gamma, so these cases check the
    // orientation, and that a gamma of 0 leaves the colours intact.
    const Case cases[] = {{1.0f, 255, 255}, {0.0f, 255, 255}};
    for (const Case& c : cases) {
        gl_fn.UseProgram(gl_state.present_program);
        gl_fn.Uniform1i(u.present[0], 0);
        gl_fn.Uniform4f(u.present[1], 0.0f, 0.0f, 1.0f, 1.0f);
        gl_fn.Uniform2f(u.present[2], 1.0f, 2.0f);
        gl_fn.Uniform1i(u.present[4], 0);
        gl_fn.Uniform1f(u.present[5], c.gamma);
        gl_fn.ActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        draw_fullscreen(target_fbo, W, H);
        const std::vector<uint8_t> px = read();
        // Red of the last framebuffer row, the top of the screen. px[2] below is blue of row 0,
        // the bottom.
        EXPECT_EQ(px[(size_t(H - 1) * W) * 4], c.top_red) << c.gamma;
        EXPECT_EQ(px[2], c.bottom_blue) << c.gamma;
    }
    // Gamma 2 on a mid grey: the square root.
    const uint8_t grey[4] = {64, 64, 64, 255};
    glBindTexture(GL_TEXTURE_2D, tex);
    // Both rows turn grey, so the result does not depend on which of them the pixel shows.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, grey);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, grey);
    gl_fn.UseProgram(gl_state.present_program);
    // Only gamma changes; the rectangle, size and sampler set in the loop still hold in the
    // program. 64 comes out as about 128.
    gl_fn.Uniform1f(u.present[5], 2.0f);
    draw_fullscreen(target_fbo, W, H);
    const std::vector<uint8_t> px = read();
    EXPECT_NEAR(px[0], std::sqrt(64.0 / 255.0) * 255.0, 1.0);
}

TEST_F(GlShaders, BlendLinearAndChangeAdaptive) {
    const uint8_t prev[4] = {0, 100, 0, 255}, curr[4] = {255, 104, 0, 255};
    GLuint tp = gl_create_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, prev);
    GLuint tc = gl_create_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, curr);
    const GlUniforms& u = gl_state.u;
    struct Case {
        int mode;
        float alpha;
        uint8_t red;
    };
    // Red changes strongly: mode 1 snaps it to the nearer frame; mode 0 mixes.
    const Case cases[] = {{0, 0.25f, 64}, {1, 0.25f, 0}, {1, 0.75f, 255}};
    for (const Case& c : cases) {
        gl_fn.UseProgram(gl_state.blend_program);
        // The previous frame is read from unit 0 and the current one from unit 1; swapping them
        // would reverse the meaning of alpha.
        gl_fn.Uniform1i(u.blend[4], 0);
        gl_fn.Uniform1i(u.blend[5], 1);
        gl_fn.Uniform1f(u.blend[6], c.alpha);
        gl_fn.Uniform4f(u.blend[7], 0.0f, 0.0f, 1.0f, 1.0f);
        gl_fn.Uniform1i(u.blend[8], c.mode);
        gl_fn.ActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tp);
        gl_fn.ActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, tc);
        gl_fn.ActiveTexture(GL_TEXTURE0);
        draw_fullscreen(target_fbo, W, H);
        const std::vector<uint8_t> px = read();
        EXPECT_NEAR(px[0], c.red, 1) << c.mode << " " << c.alpha;
    }
}

// The shift is 31/64, one 64th short of half a pixel, and exact in a float. The three programs
// must hold the same value as the renderer state.
TEST_F(GlShaders, ShiftAtScaleOne) {
    EXPECT_FLOAT_EQ(gl_state.surface_sample_shift, 0.484375f);
    for (GLuint program : {gl_state.textured_program, gl_state.flat_program, gl_state.copy_program}) {
        // Starting at 0 makes the check fail if a program has no u_shift, since the query then
        // writes nothing.
        GLfloat v = 0;
        glGetUniformfv(program, gl_fn.GetUniformLocation(program, "u_shift"), &v);
        EXPECT_FLOAT_EQ(v, 0.484375f);
    }
}

// Channels are cut to 5 bits with a shift, not rounded as in as_vram(): 7 becomes 0 here, where
// rounding would give 1. Alpha sets bit 15 from 128 on.
TEST_F(GlShaders, DecimatePacksSurfaceToVramValues) {
    const uint8_t src[4 * 4] = {255, 0, 0, 255,   255, 255, 255, 0,   8, 16, 24, 128,   7, 0, 0, 127};
    GLuint src_tex = gl_create_texture(GL_RGBA8, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE, src);
    GLuint dst_tex = gl_create_texture(GL_R16UI, 4, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    GLuint fbo = 0;
    ASSERT_EQ(gl_create_fbo(&fbo, dst_tex, 0), 1);
    GlRendererState& s = gl_state;
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, 4, 1);
    gl_fn.UseProgram(s.decimate_program);
    gl_fn.Uniform1i(s.u.dec_hr, 0);
    gl_fn.Uniform1i(s.u.dec_scale, 1);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src_tex);
    gl_fn.BindVertexArray(s.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    uint16_t out[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    // Reads before the framebuffer is unbound. read() does not fit here, as it reads the fixture's
    // RGBA8 target and this one holds 16-bit integers.
    glReadPixels(0, 0, 4, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.BindVertexArray(0);
    gl_fn.UseProgram(0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(out[0], 0x801F);
    EXPECT_EQ(out[1], 0x7FFF);
    EXPECT_EQ(out[2], 0x8000 | 1 | 2 << 5 | 3 << 10);
    EXPECT_EQ(out[3], 0);   // 7 >> 3 = 0, alpha just below one half
}

// The first texel has the mask bit and the second does not. Pass 0 copies both, pass 1 only texels
// without the bit, pass 2 only those with it, and maskset writes the bit to whatever is copied.
TEST_F(GlShaders, CopySplitsByMaskBit) {
    const uint8_t src[2 * 4] = {10, 20, 30, 255, 40, 50, 60, 0};
    GLuint src_tex = gl_create_texture(GL_RGBA8, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, src);
    GlRendererState& s = gl_state;
    struct Case {
        int stp_pass, maskset;
        bool first_drawn, second_drawn;
        uint8_t second_alpha;
    };
    const Case cases[] = {{0, 0, true, true, 0}, {1, 0, false, true, 0}, {2, 0, true, false, 0}, {0, 1, true, true, 255}};
    for (const Case& c : cases) {
        // White differs from both source colours, so a red of 255 means the pixel was skipped. Its
        // alpha of 255 also shows that the plain copy really writes the second texel's 0.
        clear(1, 1, 1, 1);
        // Positions only, two floats per vertex, covering pixels (0, 0) and (1, 0). With offset 0
        // and divisor 1 each pixel takes the source texel at its own position.
        const float quad[12] = {0, 0, 2, 0, 0, 1, 2, 0, 2, 1, 0, 1};
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, target_fbo);
        glViewport(0, 0, 1024, 512);
        gl_fn.UseProgram(s.copy_program);
        gl_fn.Uniform1i(s.u.copy_src, 0);
        gl_fn.Uniform1i(s.u.copy_stp_pass, c.stp_pass);
        gl_fn.Uniform1i(s.u.copy_maskset, c.maskset);
        gl_fn.Uniform1i(s.u.copy_src_div, 1);
        gl_fn.Uniform2i(s.u.copy_src_off, 0, 0);
        gl_fn.ActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, src_tex);
        gl_fn.BindVertexArray(s.copy_vao);
        gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.copy_vbo);
        gl_fn.BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        gl_fn.BindVertexArray(0);
        gl_fn.UseProgram(0);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
        const std::vector<uint8_t> px = read();
        EXPECT_EQ(px[0], c.first_drawn ? 10 : 255) << c.stp_pass << "/" << c.maskset;
        EXPECT_EQ(px[4], c.second_drawn ? 40 : 255) << c.stp_pass << "/" << c.maskset;
        if (c.second_drawn) {
            EXPECT_EQ(px[7], c.second_alpha) << c.stp_pass << "/" << c.maskset;
        }
    }
}

}  // namespace
