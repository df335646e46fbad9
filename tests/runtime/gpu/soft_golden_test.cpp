// Golden scenes: small GP0 command scripts driven through the GPU's GP0 port with the software
// backend active. Each scene's VRAM (or shadow) image is pinned by its CRC-32; a PNG of the
// displayed area is kept beside this file for review. Set TANVELISK_REGEN_GOLDEN=1 to rewrite
// the PNGs and print the hashes of a deliberate change in the rasterizer's output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
// A private copy: the machine bring-up helper linked beside these tests carries its own.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "runtime/cdrom/hash.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/soft_display.h"
#include "runtime/gpu/soft_raster_state.h"
#include "soft_setup.h"

namespace {

uint32_t xy(int x, int y) { return uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF); }
uint32_t wh(int w, int h) { return uint32_t(h) << 16 | uint32_t(w); }
uint32_t uv(int u, int v, uint32_t hi = 0) { return hi << 16 | uint32_t(v & 0xFF) << 8 | uint32_t(u & 0xFF); }
uint32_t cmd(uint32_t op, uint32_t colour) { return op << 24 | (colour & 0xFFFFFF); }
uint32_t clut(int x, int y) { return uint32_t(y) << 6 | uint32_t(x / 16); }

void gp0(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) gpu_gp0_write(w);
}

// Drawing area 0,0 .. 319,239, no offset, draw mode word e1.
void screen_setup(uint32_t e1 = 0) {
    gp0({0xE1000000 | e1, 0xE3000000, 0xE4000000 | 239 << 10 | 319, 0xE5000000, 0xE6000000, 0xE2000000});
}

// CPU-to-VRAM upload of w x h pixels from a generator.
template <class Pixel>
void upload(int x, int y, int w, int h, Pixel&& pixel) {
    std::vector<uint16_t> px;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) px.push_back(pixel(i, j));
    if (px.size() & 1) px.push_back(0);
    gp0({0xA0000000, xy(x, y), wh(w, h)});
    for (size_t k = 0; k < px.size(); k += 2) gpu_gp0_write(uint32_t(px[k]) | uint32_t(px[k + 1]) << 16);
}

void scene_shaded(uint32_t e1) {
    screen_setup(e1);
    gp0({cmd(0x02, 0x302010), xy(0, 0), wh(320, 240)});
    gp0({cmd(0x30, 0x0000FF), xy(20, 20), 0x0000FF00, xy(150, 30), 0x00FF0000, xy(60, 200)});
    gp0({cmd(0x38, 0xFFFFFF), xy(170, 20), 0x00000000, xy(300, 20), 0x0080FF80, xy(170, 120),
         0x00FF8000, xy(300, 140)});
    gp0({cmd(0x20, 0x40C0C0), xy(-30, 150), xy(120, 230), xy(10, 239)});
    // Four semi-transparent quads across the picture, one per blend mode.
    for (int mode = 0; mode < 4; mode++) {
        gp0({0xE1000000 | e1 | uint32_t(mode) << 5});
        int x = 40 + mode * 60;
        gp0({cmd(0x2A, 0x6060C0), xy(x, 100), xy(x + 50, 100), xy(x, 180), xy(x + 50, 180)});
        gp0({cmd(0x3A, 0xFF0000), xy(x + 10, 190), 0x0000FF00, xy(x + 40, 190), 0x000000FF,
             xy(x + 10, 235), 0x00FFFFFF, xy(x + 40, 235)});
    }
}

// Textures: a 4-bit 16x16 pattern at (640, 0) with a CLUT at (640, 480), an 8-bit 32x32 one at
// (704, 0) with a CLUT at (640, 481), a 15-bit 32x32 one at (768, 0).
void load_textures() {
    upload(640, 0, 4, 16, [](int i, int j) {
        uint16_t w = 0;
        for (int k = 0; k < 4; k++) w |= uint16_t(((4 * i + k + j) & 0xF) << (4 * k));
        return w;
    });
    upload(640, 480, 16, 1, [](int i, int) {
        if (i == 0) return uint16_t(0x0000);                  // transparent
        if (i == 5) return uint16_t(0x8000 | 0x7C00);         // semi-transparent blue
        return uint16_t((i * 2) | (31 - i * 2) << 5 | (i & 3) << 12);
    });
    upload(704, 0, 16, 32, [](int i, int j) {
        int a = (2 * i + j) & 0xFF, b = (2 * i + 1 + j * 3) & 0xFF;
        return uint16_t(a | b << 8);
    });
    upload(640, 481, 256, 1, [](int i, int) {
        return uint16_t(i == 0 ? 0 : ((i & 31) | ((i >> 3) & 31) << 5 | ((255 - i) >> 3) << 10 | (i & 64) << 9));
    });
    upload(768, 0, 32, 32, [](int i, int j) {
        bool check = ((i >> 2) ^ (j >> 2)) & 1;
        return uint16_t(check ? (i | j << 5 | 0x4000) : (31 - i) << 10 | 0x8000);
    });
}

void scene_textured() {
    screen_setup();
    gp0({cmd(0x02, 0x404040), xy(0, 0), wh(320, 240)});
    load_textures();
    const uint32_t page4 = 10, page8 = 11 | 1 << 7, page15 = 12 | 2 << 7;
    // Modulated 4-bit quad, stretched 4x.
    gp0({cmd(0x2C, 0x808080), xy(10, 10), uv(0, 0, clut(640, 480)), xy(74, 10), uv(16, 0, page4),
         xy(10, 74), uv(0, 16), xy(74, 74), uv(16, 16)});
    // 8-bit triangle, darker.
    gp0({cmd(0x24, 0x606060), xy(90, 10), uv(0, 0, clut(640, 481)), xy(200, 30), uv(31, 0, page8),
         xy(110, 110), uv(0, 31)});
    // 15-bit Gouraud-textured quad, rotated, with per-texel semi-transparency (mode 1).
    gp0({cmd(0x3E, 0xFF8040), xy(230, 5), uv(0, 0), 0x004080FF, xy(310, 40),
         uv(31, 0, page15 | 1 << 5), 0x00FFFFFF, xy(200, 80), uv(0, 31), 0x00808080, xy(280, 115),
         uv(31, 31)});
    // Sprites: 16x16 and 8x8 from the 4-bit page, a raw one, a variable one through a window.
    gp0({0xE1000000 | page4});
    gp0({cmd(0x7C, 0x808080), xy(10, 130), uv(0, 0, clut(640, 480))});
    gp0({cmd(0x74, 0xFF4040), xy(30, 130), uv(4, 4, clut(640, 480))});
    gp0({cmd(0x7D, 0x202020), xy(40, 130), uv(0, 0, clut(640, 480))});
    gp0({0xE2000000 | 1 | 1 << 10 | 1 << 5});   // mask 1 (8 texels), offset 1, both axes
    gp0({cmd(0x64, 0x808080), xy(60, 130), uv(0, 0, clut(640, 480)), wh(48, 40)});
    gp0({0xE2000000});
    // Semi-transparent sprites from the 15-bit page, modes 0 and 2.
    gp0({0xE1000000 | page15 | 0 << 5});
    gp0({cmd(0x66, 0x808080), xy(120, 130), uv(0, 0), wh(32, 32)});
    gp0({0xE1000000 | page15 | 2 << 5});
    gp0({cmd(0x66, 0x808080), xy(140, 150), uv(0, 0), wh(32, 32)});
    // A flipped sprite drawn as an axis-aligned quad (texels run right to left).
    gp0({cmd(0x2C, 0x808080), xy(190, 130), uv(31, 0, clut(640, 481)), xy(222, 130), uv(0, 0, page8),
         xy(190, 162), uv(31, 31), xy(222, 162), uv(0, 31)});
}

void scene_lines_copy_mask() {
    screen_setup();
    gp0({cmd(0x02, 0x000000), xy(0, 0), wh(320, 240)});
    for (int k = 0; k < 12; k++)
        gp0({cmd(0x40, 0x20FF20 + uint32_t(k) * 0x100010), xy(10, 10 + 4 * k), xy(150, 10 + 9 * k)});
    gp0({cmd(0x50, 0xFF0000), xy(160, 10), 0x000000FF, xy(300, 110)});
    gp0({cmd(0x50, 0x00FF00), xy(300, 10), 0x00FF00FF, xy(160, 110)});
    gp0({cmd(0x48, 0xFFFF00), xy(20, 120), xy(80, 140), xy(40, 200), xy(120, 180), 0x55555555});
    gp0({cmd(0x58, 0x0000FF), xy(150, 120), 0x00FFFFFF, xy(200, 200), 0x00FF0000, xy(250, 120),
         0x0000FF00, xy(310, 230), 0x55555555});
    // Semi-transparent line (additive) over the others.
    gp0({0xE1000000 | 1 << 5, cmd(0x42, 0x404040), xy(0, 60), xy(319, 60)});
    // Mask: a tile drawn with the mask bit set, then a tile over it that checks the bit.
    gp0({0xE6000001, cmd(0x60, 0x8080FF), xy(200, 140), wh(40, 30)});
    gp0({0xE6000002, cmd(0x60, 0xFF8080), xy(220, 150), wh(50, 40)});
    gp0({0xE6000000});
    // Small tiles, then copies: one elsewhere and one overlapping itself downward.
    gp0({cmd(0x68, 0xFFFFFF), xy(5, 230), cmd(0x70, 0xFF00FF), xy(10, 228), cmd(0x78, 0x00FFFF),
         xy(20, 222)});
    gp0({0x80000000, xy(10, 10), xy(200, 200), wh(60, 30)});
    gp0({0x80000000, xy(160, 10), xy(165, 14), wh(40, 40)});
}

void write_png(const std::string& name, const std::vector<uint32_t>& argb, int w, int h) {
    std::vector<uint8_t> rgb;
    for (uint32_t p : argb) {
        rgb.push_back(uint8_t(p >> 16));
        rgb.push_back(uint8_t(p >> 8));
        rgb.push_back(uint8_t(p));
    }
    std::string path = std::string(TEST_SOURCE_DIR) + "/runtime/gpu/golden/" + name + ".png";
    ASSERT_NE(stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3), 0) << path;
}

bool regenerate() {
    const char* v = std::getenv("TANVELISK_REGEN_GOLDEN");
    return v && v[0] == '1';
}

// Checks a scene's hash and keeps its picture: the 320 x 240 display area at this scale.
void check_scene(const char* name, uint32_t crc, uint32_t expect) {
    const int n = soft_get_scale();
    std::vector<uint32_t> argb(size_t(320 * n) * 240 * n);
    soft_render_display_hires(argb.data(), 320 * n * 4, 0, 0, 320, 240);
    std::string path = std::string(TEST_SOURCE_DIR) + "/runtime/gpu/golden/" + name + ".png";
    if (regenerate()) {
        write_png(name, argb, 320 * n, 240 * n);
        std::printf("golden %s crc 0x%08X\n", name, crc);
        return;
    }
    EXPECT_EQ(crc, expect) << name << ": the picture changed; review it and regenerate";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << "missing review picture " << path;
    if (f) std::fclose(f);
}

uint32_t vram_crc() { return crc32(gpu_vram_image(), VRAM_BYTES); }

uint32_t shadow_crc() {
    return crc32(soft_state.shadow, size_t(soft_state.shadow_width) * soft_state.shadow_height * 2);
}

TEST(SoftGolden, ShadedTrianglesAndBlendModes) {
    soft_gpu_power_on();
    scene_shaded(0);
    check_scene("shaded", vram_crc(), 0x23E903E3);
}

TEST(SoftGolden, TexturedPolygonsAndSprites) {
    soft_gpu_power_on();
    scene_textured();
    check_scene("textured", vram_crc(), 0xB603FBFC);   // texel bit 15 kept in VRAM
}

TEST(SoftGolden, LinesCopiesAndMask) {
    soft_gpu_power_on();
    scene_lines_copy_mask();
    check_scene("lines_copy_mask", vram_crc(), 0xEC6EF746);
}

TEST(SoftGolden, TexturedSceneInTheScaledShadow) {
    soft_gpu_power_on();
    soft_set_scale(2);
    scene_textured();
    check_scene("textured_x2", shadow_crc(), 0xDD3D220F);
}

TEST(SoftGolden, DitherBitChangesNothing) {
    soft_gpu_power_on();
    scene_shaded(0);
    uint32_t plain = vram_crc();
    soft_gpu_power_on();
    scene_shaded(1 << 9);
    EXPECT_EQ(vram_crc(), plain);
}

}  // namespace
