// The demo disc's asset generators. Every picture and sound is computed here from a few
// formulas and the built-in font; nothing is read from outside.
#include "tools/demo_assets_gen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "guest/demo/assets.h"

static_assert(std::endian::native == std::endian::little,
              "the asset headers are written straight from their structs");

namespace {

constexpr double kPi = 3.14159265358979323846;

// 5x7 glyphs in 8x8 cells (columns 1-5, rows 0-6), bit 7 = column 0.
const uint8_t kFont[64][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},   // 0x20 space
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x00, 0x10, 0x00},   // 0x21 !
    {0x28, 0x28, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00},   // 0x22 "
    {0x28, 0x28, 0x7C, 0x28, 0x7C, 0x28, 0x28, 0x00},   // 0x23 #
    {0x10, 0x3C, 0x50, 0x38, 0x14, 0x78, 0x10, 0x00},   // 0x24 $
    {0x60, 0x64, 0x08, 0x10, 0x20, 0x4C, 0x0C, 0x00},   // 0x25 %
    {0x30, 0x48, 0x50, 0x20, 0x54, 0x48, 0x34, 0x00},   // 0x26 &
    {0x10, 0x10, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00},   // 0x27 quote
    {0x08, 0x10, 0x20, 0x20, 0x20, 0x10, 0x08, 0x00},   // 0x28 (
    {0x20, 0x10, 0x08, 0x08, 0x08, 0x10, 0x20, 0x00},   // 0x29 )
    {0x00, 0x10, 0x54, 0x38, 0x54, 0x10, 0x00, 0x00},   // 0x2A *
    {0x00, 0x10, 0x10, 0x7C, 0x10, 0x10, 0x00, 0x00},   // 0x2B +
    {0x00, 0x00, 0x00, 0x00, 0x30, 0x10, 0x20, 0x00},   // 0x2C ,
    {0x00, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x00, 0x00},   // 0x2D -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x30, 0x00},   // 0x2E .
    {0x00, 0x04, 0x08, 0x10, 0x20, 0x40, 0x00, 0x00},   // 0x2F /
    {0x38, 0x44, 0x4C, 0x54, 0x64, 0x44, 0x38, 0x00},   // 0x30 0
    {0x10, 0x30, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00},   // 0x31 1
    {0x38, 0x44, 0x04, 0x08, 0x10, 0x20, 0x7C, 0x00},   // 0x32 2
    {0x7C, 0x08, 0x10, 0x08, 0x04, 0x44, 0x38, 0x00},   // 0x33 3
    {0x08, 0x18, 0x28, 0x48, 0x7C, 0x08, 0x08, 0x00},   // 0x34 4
    {0x7C, 0x40, 0x78, 0x04, 0x04, 0x44, 0x38, 0x00},   // 0x35 5
    {0x18, 0x20, 0x40, 0x78, 0x44, 0x44, 0x38, 0x00},   // 0x36 6
    {0x7C, 0x04, 0x08, 0x10, 0x20, 0x20, 0x20, 0x00},   // 0x37 7
    {0x38, 0x44, 0x44, 0x38, 0x44, 0x44, 0x38, 0x00},   // 0x38 8
    {0x38, 0x44, 0x44, 0x3C, 0x04, 0x08, 0x30, 0x00},   // 0x39 9
    {0x00, 0x30, 0x30, 0x00, 0x30, 0x30, 0x00, 0x00},   // 0x3A :
    {0x00, 0x30, 0x30, 0x00, 0x30, 0x10, 0x20, 0x00},   // 0x3B ;
    {0x08, 0x10, 0x20, 0x40, 0x20, 0x10, 0x08, 0x00},   // 0x3C <
    {0x00, 0x00, 0x7C, 0x00, 0x7C, 0x00, 0x00, 0x00},   // 0x3D =
    {0x20, 0x10, 0x08, 0x04, 0x08, 0x10, 0x20, 0x00},   // 0x3E >
    {0x38, 0x44, 0x04, 0x08, 0x10, 0x00, 0x10, 0x00},   // 0x3F ?
    {0x38, 0x44, 0x04, 0x34, 0x54, 0x54, 0x38, 0x00},   // 0x40 @
    {0x38, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0x00},   // 0x41 A
    {0x78, 0x44, 0x44, 0x78, 0x44, 0x44, 0x78, 0x00},   // 0x42 B
    {0x38, 0x44, 0x40, 0x40, 0x40, 0x44, 0x38, 0x00},   // 0x43 C
    {0x70, 0x48, 0x44, 0x44, 0x44, 0x48, 0x70, 0x00},   // 0x44 D
    {0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x7C, 0x00},   // 0x45 E
    {0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x40, 0x00},   // 0x46 F
    {0x38, 0x44, 0x40, 0x5C, 0x44, 0x44, 0x3C, 0x00},   // 0x47 G
    {0x44, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0x00},   // 0x48 H
    {0x38, 0x10, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00},   // 0x49 I
    {0x1C, 0x08, 0x08, 0x08, 0x08, 0x48, 0x30, 0x00},   // 0x4A J
    {0x44, 0x48, 0x50, 0x60, 0x50, 0x48, 0x44, 0x00},   // 0x4B K
    {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7C, 0x00},   // 0x4C L
    {0x44, 0x6C, 0x54, 0x54, 0x44, 0x44, 0x44, 0x00},   // 0x4D M
    {0x44, 0x44, 0x64, 0x54, 0x4C, 0x44, 0x44, 0x00},   // 0x4E N
    {0x38, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00},   // 0x4F O
    {0x78, 0x44, 0x44, 0x78, 0x40, 0x40, 0x40, 0x00},   // 0x50 P
    {0x38, 0x44, 0x44, 0x44, 0x54, 0x48, 0x34, 0x00},   // 0x51 Q
    {0x78, 0x44, 0x44, 0x78, 0x50, 0x48, 0x44, 0x00},   // 0x52 R
    {0x3C, 0x40, 0x40, 0x38, 0x04, 0x04, 0x78, 0x00},   // 0x53 S
    {0x7C, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00},   // 0x54 T
    {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00},   // 0x55 U
    {0x44, 0x44, 0x44, 0x44, 0x44, 0x28, 0x10, 0x00},   // 0x56 V
    {0x44, 0x44, 0x44, 0x54, 0x54, 0x54, 0x28, 0x00},   // 0x57 W
    {0x44, 0x44, 0x28, 0x10, 0x28, 0x44, 0x44, 0x00},   // 0x58 X
    {0x44, 0x44, 0x28, 0x10, 0x10, 0x10, 0x10, 0x00},   // 0x59 Y
    {0x7C, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7C, 0x00},   // 0x5A Z
    {0x38, 0x20, 0x20, 0x20, 0x20, 0x20, 0x38, 0x00},   // 0x5B [
    {0x00, 0x40, 0x20, 0x10, 0x08, 0x04, 0x00, 0x00},   // 0x5C backslash
    {0x38, 0x08, 0x08, 0x08, 0x08, 0x08, 0x38, 0x00},   // 0x5D ]
    {0x10, 0x28, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00},   // 0x5E ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x00},   // 0x5F _
};

uint16_t rgb15(int r, int g, int b) {   // 8-bit channels to a 15-bit colour
    auto five = [](int c) { return uint16_t(std::clamp((c + 4) >> 3, 0, 31)); };
    return uint16_t(five(r) | five(g) << 5 | five(b) << 10);
}

// A 15-bit colour that the GPU will draw: 0x0000 means "transparent", so black becomes 0x0400
// (the darkest blue), which no one can tell apart from black.
uint16_t opaque(uint16_t c) { return c == 0 ? uint16_t(0x0400) : c; }

void hsv_to_rgb(double h, double s, double v, int rgb[3]) {
    h = std::fmod(h, 1.0);
    if (h < 0) h += 1.0;
    const double hh = h * 6.0;
    const int sector = int(hh) % 6;
    const double f = hh - std::floor(hh);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = 0, g = 0, b = 0;
    switch (sector) {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        default: r = v; g = p; b = q; break;
    }
    rgb[0] = int(std::lround(r * 255));
    rgb[1] = int(std::lround(g * 255));
    rgb[2] = int(std::lround(b * 255));
}

template <typename T>
void put_struct(std::vector<uint8_t>& file, size_t at, const T& s) {
    if (file.size() < at + sizeof(T)) file.resize(at + sizeof(T));
    std::memcpy(file.data() + at, &s, sizeof(T));
}

size_t align16(size_t n) { return (n + 15) & ~size_t(15); }

struct TexLayout {
    uint16_t depth, width, height, vram_x, vram_y, clut_x, clut_y, clut_count;
};

// Packs texel indices (or 15-bit colours) into VRAM rows and wraps them in a file.
std::vector<uint8_t> tex_file(const TexLayout& l, const std::vector<uint16_t>& texels,
                              const std::vector<uint16_t>& clut, const DemoTexHeader* font_fields) {
    const int per_hw = l.depth == 4 ? 4 : l.depth == 8 ? 2 : 1;
    const uint16_t vram_w = uint16_t(l.width / per_hw);
    std::vector<uint16_t> vram(size_t(vram_w) * l.height, 0);
    const int bits = l.depth == 15 ? 16 : l.depth;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) {
            const uint16_t t = texels[size_t(y) * l.width + x];
            vram[size_t(y) * vram_w + x / per_hw] |= uint16_t(t << ((x % per_hw) * bits));
        }
    DemoTexHeader h{};
    if (font_fields) h = *font_fields;
    h.magic = DEMO_TEX_MAGIC;
    h.version = DEMO_ASSET_VERSION;
    h.depth = l.depth;
    h.width = l.width;
    h.height = l.height;
    h.vram_x = l.vram_x;
    h.vram_y = l.vram_y;
    h.vram_w = vram_w;
    h.vram_h = l.height;
    h.clut_x = l.clut_x;
    h.clut_y = l.clut_y;
    h.clut_count = l.clut_count;
    h.tpage_depth = l.depth == 4 ? 0 : l.depth == 8 ? 1 : 2;
    h.u0 = uint16_t(((l.vram_x % 64) * per_hw) & 0xFF);
    h.v0 = uint16_t(l.vram_y % 256);
    h.pixel_offset = uint32_t(align16(sizeof(DemoTexHeader)));
    h.pixel_bytes = uint32_t(vram.size() * 2);
    h.clut_offset = clut.empty() ? 0 : uint32_t(align16(h.pixel_offset + h.pixel_bytes));
    h.clut_bytes = uint32_t(clut.size() * 2);
    std::vector<uint8_t> file(h.clut_offset ? h.clut_offset + h.clut_bytes : h.pixel_offset + h.pixel_bytes, 0);
    put_struct(file, 0, h);
    std::memcpy(file.data() + h.pixel_offset, vram.data(), h.pixel_bytes);
    if (!clut.empty()) std::memcpy(file.data() + h.clut_offset, clut.data(), h.clut_bytes);
    return file;
}

}  // namespace

const uint8_t* demo_font_glyph(char c) {
    const int i = int(uint8_t(c)) - 0x20;
    return kFont[(i >= 0 && i < 64) ? i : 0];
}

// ---- textures ----

std::vector<uint8_t> demo_tex4_file() {
    // Bricks 16x8 in staggered rows, grey mortar (index 1), each brick one of 14 reds (2..15).
    std::vector<uint16_t> tex(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int row = y / 8;
            const int xs = x + (row % 2) * 8;
            const bool mortar = (y % 8) == 7 || (xs % 16) == 15;
            const int brick = (xs / 16) + row * 5;
            tex[size_t(y) * 64 + x] = mortar ? 1 : uint16_t(2 + (brick * 7 + row * 3) % 14);
        }
    std::vector<uint16_t> clut(16);
    clut[0] = rgb15(16, 16, 16);   // unused
    clut[1] = rgb15(168, 160, 150);
    for (int i = 2; i < 16; ++i) clut[i] = rgb15(120 + i * 8, 40 + i * 3, 30 + (i % 3) * 10);
    for (uint16_t& c : clut) c = opaque(c);
    return tex_file({4, 64, 64, DEMO_TEX4_VRAM_X, DEMO_TEX4_VRAM_Y, DEMO_TEX4_CLUT_X, DEMO_TEX4_CLUT_Y, 16},
                    tex, clut, nullptr);
}

std::vector<uint8_t> demo_tex8_file() {
    // Rings about the centre that twist with the angle; 256 colours round the hue circle. One
    // turn adds all 256 indices, so the spiral has no seam where the angle wraps.
    std::vector<uint16_t> tex(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double dx = x - 31.5, dy = y - 31.5;
            const double r = std::sqrt(dx * dx + dy * dy);
            const double a = std::atan2(dy, dx) / (2 * kPi);
            tex[size_t(y) * 64 + x] = uint16_t(int(std::floor(r * 6 + a * 256)) & 0xFF);
        }
    std::vector<uint16_t> clut(256);
    for (int i = 0; i < 256; ++i) {
        int rgb[3];
        hsv_to_rgb(i / 256.0, 0.85, 0.55 + 0.45 * (0.5 + 0.5 * std::cos(i * 2 * kPi / 32)), rgb);
        clut[i] = opaque(rgb15(rgb[0], rgb[1], rgb[2]));
    }
    return tex_file({8, 64, 64, DEMO_TEX8_VRAM_X, DEMO_TEX8_VRAM_Y, DEMO_TEX8_CLUT_X, DEMO_TEX8_CLUT_Y, 256},
                    tex, clut, nullptr);
}

std::vector<uint8_t> demo_tex15_file() {
    // A colour wheel: hue round the circle, saturation out from the centre, dark grey outside.
    std::vector<uint16_t> tex(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double dx = x - 31.5, dy = y - 31.5;
            const double r = std::sqrt(dx * dx + dy * dy) / 31.5;
            int rgb[3] = {40, 40, 48};
            if (r <= 1.0) hsv_to_rgb(std::atan2(dy, dx) / (2 * kPi), r, 1.0, rgb);
            tex[size_t(y) * 64 + x] = opaque(rgb15(rgb[0], rgb[1], rgb[2]));
        }
    return tex_file({15, 64, 64, DEMO_TEX15_VRAM_X, DEMO_TEX15_VRAM_Y, 0, 0, 0}, tex, {}, nullptr);
}

std::vector<uint8_t> demo_tex15_stripes_file() {
    // The demo's example disc-file package's TEX15.TEX: gold and blue stripes, nothing like the wheel.
    std::vector<uint16_t> tex(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            tex[size_t(y) * 64 + x] = opaque((y / 8) % 2 ? rgb15(255, 200, 0) : rgb15(0, 60, 255));
    return tex_file({15, 64, 64, DEMO_TEX15_VRAM_X, DEMO_TEX15_VRAM_Y, 0, 0, 0}, tex, {}, nullptr);
}

std::vector<uint8_t> demo_font_file() {
    constexpr int kPerRow = 16, kCount = 64;
    const int w = kPerRow * 8, h = (kCount / kPerRow) * 8;
    std::vector<uint16_t> tex(size_t(w) * h, 0);
    for (int c = 0; c < kCount; ++c) {
        const uint8_t* g = kFont[c];
        const int cx = (c % kPerRow) * 8, cy = (c / kPerRow) * 8;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (g[y] & (0x80 >> x)) tex[size_t(cy + y) * w + cx + x] = 1;
    }
    std::vector<uint16_t> clut(16, 0);
    clut[1] = 0x7FFF;
    clut[2] = rgb15(255, 220, 64);   // spare colours for shadowed or coloured text
    clut[3] = rgb15(24, 24, 24);
    DemoTexHeader font{};
    font.cell_w = 8;
    font.cell_h = 8;
    font.first_char = 0x20;
    font.char_count = kCount;
    font.cells_per_row = kPerRow;
    return tex_file({4, uint16_t(w), uint16_t(h), DEMO_FONT_VRAM_X, DEMO_FONT_VRAM_Y, DEMO_FONT_CLUT_X,
                     DEMO_FONT_CLUT_Y, 16},
                    tex, clut, &font);
}

// ---- SPU ADPCM ----

namespace {

// The SPU's prediction filters, in 1/64ths.
const int kF0[5] = {0, 60, 115, 98, 122};
const int kF1[5] = {0, 0, -52, -55, -60};

// One trial of a block: the samples the SPU would decode for these nibbles choices, and the
// squared error. The prediction is added the way the SPU adds it: (f0 * s1 + f1 * s2 + 32) >> 6.
int64_t adpcm_trial(const int16_t in[28], int filter, int shift, int16_t s1, int16_t s2, uint8_t nib[28],
                    int16_t dec[28]) {
    const int step = 1 << (12 - shift);
    int32_t p1 = s1, p2 = s2;
    int64_t err = 0;
    for (int i = 0; i < 28; ++i) {
        const int32_t pred = (kF0[filter] * p1 + kF1[filter] * p2 + 32) >> 6;
        const int32_t resid = int32_t(in[i]) - pred;
        // Nearest multiple of step, rounding half away from zero, within the 4-bit range.
        int32_t n = resid >= 0 ? (resid + step / 2) / step : -((-resid + step / 2) / step);
        n = std::clamp(n, -8, 7);
        const int32_t s = std::clamp(n * step + pred, -32768, 32767);
        const int64_t d = int64_t(s) - in[i];
        err += d * d;
        nib[i] = uint8_t(n & 0xF);
        dec[i] = int16_t(s);
        p2 = p1;
        p1 = s;
    }
    return err;
}

}  // namespace

void adpcm_encode_block(const int16_t in[28], uint8_t flags, bool filter0_only, uint8_t out[16],
                        int16_t decoded[28], int16_t& s1, int16_t& s2) {
    int64_t best = -1;
    int best_f = 0, best_s = 0;
    uint8_t nib[28], best_nib[28] = {};
    int16_t dec[28], best_dec[28] = {};
    const int filters = filter0_only ? 1 : 5;
    for (int f = 0; f < filters; ++f)
        for (int sh = 0; sh <= 12; ++sh) {
            const int64_t e = adpcm_trial(in, f, sh, s1, s2, nib, dec);
            if (best < 0 || e < best) {
                best = e;
                best_f = f;
                best_s = sh;
                std::memcpy(best_nib, nib, sizeof nib);
                std::memcpy(best_dec, dec, sizeof dec);
            }
        }
    out[0] = uint8_t(best_f << 4 | best_s);
    out[1] = flags;
    for (int j = 0; j < 14; ++j) out[2 + j] = uint8_t(best_nib[2 * j] | best_nib[2 * j + 1] << 4);
    if (decoded) std::memcpy(decoded, best_dec, sizeof best_dec);
    s1 = best_dec[27];
    s2 = best_dec[26];
}

std::vector<uint8_t> adpcm_encode_wave(const std::vector<int16_t>& pcm, bool looping, size_t loop_block) {
    const size_t blocks = std::max<size_t>(1, (pcm.size() + 27) / 28);
    if (loop_block >= blocks) loop_block = 0;
    std::vector<uint8_t> out(blocks * 16);
    int16_t s1 = 0, s2 = 0;
    for (size_t b = 0; b < blocks; ++b) {
        int16_t in[28] = {};
        for (size_t i = 0; i < 28 && b * 28 + i < pcm.size(); ++i) in[i] = pcm[b * 28 + i];
        uint8_t flags = 0;
        bool filter0 = false;
        if (looping && b == loop_block) {
            flags |= DEMO_SPU_FLAG_LOOP_START;
            filter0 = true;   // after the jump back its history is the loop's end, not its lead-in
        }
        if (!looping && b == 0) flags |= DEMO_SPU_FLAG_LOOP_START;
        if (b + 1 == blocks) flags |= looping ? (DEMO_SPU_FLAG_LOOP_END | DEMO_SPU_FLAG_LOOP_REPEAT) : DEMO_SPU_FLAG_LOOP_END;
        adpcm_encode_block(in, uint8_t(flags), filter0 || b == 0, out.data() + b * 16, nullptr, s1, s2);
    }
    return out;
}

namespace {

constexpr int kCycle = 56;              // samples in one cycle of wave 0 (two blocks)
constexpr int kCycles = 4;              // wave 0 loops over four cycles: only its first block
                                        // must do without prediction
constexpr int kPluckRate = 22050;
constexpr double kPluckHz = 220.0;      // wave 1 is recorded at A3
constexpr double kPluckSeconds = 0.8;

}  // namespace

std::vector<int16_t> demo_wave_pcm(int wave) {
    std::vector<int16_t> pcm;
    if (wave == 0) {
        // A soft organ-like tone: the fundamental with a little of the 2nd and 3rd harmonics.
        for (int i = 0; i < kCycle * kCycles; ++i) {
            const double t = 2 * kPi * i / kCycle;
            const double v = 0.62 * std::sin(t) + 0.22 * std::sin(2 * t) + 0.12 * std::sin(3 * t);
            pcm.push_back(int16_t(std::lround(v * 24000)));
        }
    } else {
        // A plucked string: a saw band-limited below the Nyquist rate, fading exponentially.
        const int n = int(kPluckRate * kPluckSeconds);
        const int harmonics = int((kPluckRate / 2.0) / kPluckHz) - 1;
        for (int i = 0; i < n; ++i) {
            const double t = double(i) / kPluckRate;
            double v = 0;
            for (int k = 1; k <= harmonics; ++k)
                v += std::sin(2 * kPi * k * kPluckHz * t) / k * std::exp(-t * (2.0 + 0.6 * k));
            const double attack = std::min(1.0, i / 40.0);
            pcm.push_back(int16_t(std::lround(std::clamp(v * 0.55 * attack, -1.0, 1.0) * 26000)));
        }
    }
    return pcm;
}

namespace {

uint16_t note_pitch(const DemoSpuWave& w, int note) {
    const double p = w.base_pitch * std::pow(2.0, (note - w.base_note) / 12.0);
    return uint16_t(std::clamp<long>(std::lround(p), 1, 0x3FFF));
}

}  // namespace

std::vector<uint8_t> demo_melody_file() {
    DemoSpuHeader h{};
    h.magic = DEMO_SPU_MAGIC;
    h.version = DEMO_ASSET_VERSION;
    h.wave_count = 2;
    h.spu_addr = DEMO_SPU_RAM_ADDR;
    h.frames_per_beat = 15;
    const std::vector<uint8_t> w0 = adpcm_encode_wave(demo_wave_pcm(0), true, 0);
    const std::vector<uint8_t> w1 = adpcm_encode_wave(demo_wave_pcm(1), false, 0);
    std::vector<uint8_t> adpcm = w0;
    adpcm.insert(adpcm.end(), w1.begin(), w1.end());
    adpcm.resize((adpcm.size() + 63) & ~size_t(63), 0);   // whole 64-byte DMA blocks; silent filler

    DemoSpuWave& a = h.waves[0];
    a.offset = 0;
    a.bytes = uint32_t(w0.size());
    a.loop_offset = 0;
    a.looping = 1;
    a.sample_rate = uint16_t(std::lround(440.0 * kCycle));   // the rate at which one cycle is A4
    a.adsr_lo = 0x148C;   // linear attack (shift 5), decay shift 8, sustain level 12
    a.adsr_hi = 0xD02A;   // exponential sustain fade (shift 16), exponential release (shift 10)
    a.base_note = 69;
    a.base_pitch = uint16_t(std::lround(440.0 * kCycle * 4096.0 / 44100.0));
    DemoSpuWave& b = h.waves[1];
    b.offset = uint32_t(w0.size());
    b.bytes = uint32_t(w1.size());
    b.loop_offset = b.offset;
    b.looping = 0;
    b.sample_rate = kPluckRate;
    b.adsr_lo = 0x00FF;   // instant attack, full sustain level: the wave carries its own decay
    b.adsr_hi = 0x1FCC;   // sustain held, exponential release (shift 12)
    b.base_note = 57;
    b.base_pitch = uint16_t(std::lround(kPluckRate * 4096.0 / 44100.0));

    // An eight-bar tune in C major over two bars of plucked bass; 0 is a rest.
    struct Step { int wave, note, beats; };
    const Step tune[] = {
        {0, 72, 1}, {0, 74, 1}, {0, 76, 1}, {0, 72, 1},   // C D E C
        {0, 72, 1}, {0, 74, 1}, {0, 76, 1}, {0, 72, 1},
        {0, 76, 1}, {0, 77, 1}, {0, 79, 2},               // E F G-
        {0, 76, 1}, {0, 77, 1}, {0, 79, 2},
        {1, 48, 1}, {1, 55, 1}, {1, 52, 1}, {1, 55, 1},   // plucked C G E G
        {1, 53, 1}, {1, 57, 1}, {1, 55, 1}, {0, 0, 1},    // F A G, rest
    };
    std::vector<DemoSpuNote> notes;
    for (const Step& s : tune) {
        DemoSpuNote n{};
        n.wave = uint8_t(s.wave);
        n.pitch = s.note ? note_pitch(h.waves[s.wave], s.note) : 0;
        n.volume = s.wave == 0 ? 96 : 110;
        n.frames = uint16_t(s.beats * h.frames_per_beat);
        n.gate = uint16_t(n.frames - 3);
        notes.push_back(n);
    }
    h.note_count = uint16_t(notes.size());
    h.adpcm_offset = uint32_t(align16(sizeof h));
    h.adpcm_bytes = uint32_t(adpcm.size());
    h.notes_offset = uint32_t(align16(h.adpcm_offset + h.adpcm_bytes));
    std::vector<uint8_t> file(h.notes_offset + notes.size() * sizeof(DemoSpuNote), 0);
    put_struct(file, 0, h);
    std::memcpy(file.data() + h.adpcm_offset, adpcm.data(), adpcm.size());
    std::memcpy(file.data() + h.notes_offset, notes.data(), notes.size() * sizeof(DemoSpuNote));
    return file;
}

// ---- CD-DA ----

std::vector<uint8_t> demo_cdda_pcm() {
    // Four seconds of an A major chord (A3, C#4, E4); the fifth leans left, the third right.
    constexpr int kRate = 44100, kSeconds = 4, kFade = 441;
    const int frames = kRate * kSeconds;
    std::vector<uint8_t> out;
    out.reserve(size_t(frames) * 4 + 2352);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double env = std::min({1.0, i / double(kFade), (frames - 1 - i) / double(kFade)});
        const double a = std::sin(2 * kPi * 220.0 * t), cs = std::sin(2 * kPi * 277.18 * t),
                     e = std::sin(2 * kPi * 330.0 * t);
        const double l = (0.30 * a + 0.12 * cs + 0.26 * e) * env, r = (0.30 * a + 0.26 * cs + 0.12 * e) * env;
        for (double v : {l, r}) {
            const int16_t s = int16_t(std::lround(v * 32767));
            out.push_back(uint8_t(s));
            out.push_back(uint8_t(uint16_t(s) >> 8));
        }
    }
    out.resize((out.size() + 2351) / 2352 * 2352, 0);
    return out;
}

// ---- the title picture and its MDEC stream ----

namespace {

// Raster position of the k-th coefficient in zig-zag order (JPEG's order, as the MDEC uses).
struct ZigZag {
    uint8_t at[64];
    ZigZag() {
        int r = 0, c = 0;
        for (int k = 0; k < 64; ++k) {
            at[k] = uint8_t(r * 8 + c);
            if ((r + c) % 2 == 0) {   // moving up-right
                if (c == 7) ++r;
                else if (r == 0) ++c;
                else { --r; ++c; }
            } else {                  // moving down-left
                if (r == 7) ++c;
                else if (c == 0) ++r;
                else { ++r; --c; }
            }
        }
    }
};
const ZigZag kZigZag;

// MPEG-1's default intra matrix (raster order), with a DC step of 2 as the MDEC takes it.
const uint8_t kQuantRaster[64] = {
     2, 16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83,
};

constexpr int kTitleScale = 2;   // quantiser scale of every block of the title

void draw_text(std::vector<uint8_t>& rgb, int w, int h, const char* text, int x0, int y0, int scale,
               const int colour[3]) {
    for (int i = 0; text[i]; ++i) {
        const uint8_t* g = demo_font_glyph(text[i]);
        for (int gy = 0; gy < 8; ++gy)
            for (int gx = 0; gx < 8; ++gx) {
                if (!(g[gy] & (0x80 >> gx))) continue;
                for (int sy = 0; sy < scale; ++sy)
                    for (int sx = 0; sx < scale; ++sx) {
                        const int x = x0 + (i * 8 + gx) * scale + sx, y = y0 + gy * scale + sy;
                        if (x < 0 || y < 0 || x >= w || y >= h) continue;
                        for (int c = 0; c < 3; ++c) rgb[(size_t(y) * w + x) * 3 + c] = uint8_t(colour[c]);
                    }
            }
    }
}

// Forward DCT of one 8x8 block (JPEG scaling: the DC term is 8 x the mean), raster order out.
void fdct8x8(const double in[64], double out[64]) {
    static double basis[8][8];
    static bool ready = false;
    if (!ready) {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                basis[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * kPi / 16) / 2;
        ready = true;
    }
    double tmp[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += basis[u][x] * in[y * 8 + x];
            tmp[y * 8 + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += basis[v][y] * tmp[y * 8 + u];
            out[v * 8 + u] = s;
        }
}

int clamp10(long v) { return int(std::clamp<long>(v, -512, 511)); }

// One block: DC halfword (scale, DC), then run/level halfwords in zig-zag order, then FE00.
void encode_block(const double px[64], const uint8_t* quant_zz, int q_scale, std::vector<uint16_t>& out) {
    double coef[64];
    fdct8x8(px, coef);
    const int dc = clamp10(std::lround(coef[0] / quant_zz[0]));
    out.push_back(uint16_t(q_scale << 10 | (dc & 0x3FF)));
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        // The decoder multiplies a level by quant x scale / 8.
        const int level = clamp10(std::lround(coef[kZigZag.at[k]] * 8.0 / (quant_zz[k] * q_scale)));
        if (level == 0) {
            ++run;
            continue;
        }
        out.push_back(uint16_t(run << 10 | (level & 0x3FF)));
        run = 0;
    }
    out.push_back(0xFE00);
}

}  // namespace

void mdec_quant_tables(uint8_t out[128]) {
    for (int k = 0; k < 64; ++k) {
        out[k] = kQuantRaster[kZigZag.at[k]];
        out[64 + k] = kQuantRaster[kZigZag.at[k]];
    }
}

void mdec_scale_table(int16_t out[64]) {
    // Row u holds the u-th DCT basis function at x = 0..7 with 15 fractional bits.
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            const double c = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * kPi / 16);
            out[u * 8 + x] = int16_t(std::clamp<long>(std::lround(c * 32768), -32768, 32767));
        }
}

std::vector<uint8_t> demo_title_rgb() {
    const int w = DEMO_TITLE_W, h = DEMO_TITLE_H;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // Five horizontal bands, each a gentle left-to-right gradient of its own colour.
    const int bands[5][3] = {{200, 40, 40}, {230, 150, 30}, {40, 160, 70}, {40, 90, 200}, {120, 50, 170}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int* b = bands[std::min(4, y / (h / 5))];
            const double f = 0.55 + 0.45 * x / double(w - 1);
            for (int c = 0; c < 3; ++c) rgb[(size_t(y) * w + x) * 3 + c] = uint8_t(std::lround(b[c] * f));
        }
    const int shadow[3] = {16, 16, 24}, white[3] = {255, 255, 255}, yellow[3] = {255, 230, 90};
    const int big = 6;   // "DEMO": four 48-pixel cells
    const int bx = (w - 4 * 8 * big) / 2, by = 72;
    draw_text(rgb, w, h, "DEMO", bx + 4, by + 4, big, shadow);
    draw_text(rgb, w, h, "DEMO", bx, by, big, white);
    draw_text(rgb, w, h, "PRESS START", (w - 11 * 16) / 2, 184, 2, yellow);
    return rgb;
}

std::vector<uint16_t> mdec_encode(const uint8_t* rgb, int w, int h, int q_scale) {
    uint8_t quant[128];
    mdec_quant_tables(quant);
    std::vector<uint16_t> out;
    for (int mx = 0; mx < w / 16; ++mx)
        for (int my = 0; my < h / 16; ++my) {
            double Y[4][64], Cr[64] = {}, Cb[64] = {};
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const uint8_t* p = rgb + (size_t(my * 16 + y) * w + mx * 16 + x) * 3;
                    const double r = p[0], g = p[1], b = p[2];
                    // JFIF YCbCr with Y centred on 0, as the MDEC's signed arithmetic wants.
                    Y[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8] = 0.299 * r + 0.587 * g + 0.114 * b - 128.0;
                    const int ci = (y / 2) * 8 + x / 2;
                    Cb[ci] += (-0.168736 * r - 0.331264 * g + 0.5 * b) / 4;
                    Cr[ci] += (0.5 * r - 0.418688 * g - 0.081312 * b) / 4;
                }
            encode_block(Cr, quant + 64, q_scale, out);
            encode_block(Cb, quant + 64, q_scale, out);
            for (int i = 0; i < 4; ++i) encode_block(Y[i], quant, q_scale, out);
        }
    return out;
}

std::vector<uint8_t> demo_title_file() {
    const std::vector<uint8_t> rgb = demo_title_rgb();
    std::vector<uint16_t> stream = mdec_encode(rgb.data(), DEMO_TITLE_W, DEMO_TITLE_H, kTitleScale);
    stream.resize((stream.size() + 63) / 64 * 64, 0xFE00);   // whole 32-word DMA blocks

    DemoMdcHeader h{};
    h.magic = DEMO_MDC_MAGIC;
    h.version = DEMO_ASSET_VERSION;
    h.depth = 15;
    h.width = DEMO_TITLE_W;
    h.height = DEMO_TITLE_H;
    h.mb_cols = DEMO_TITLE_W / 16;
    h.mb_rows = DEMO_TITLE_H / 16;
    h.vram_x = DEMO_TITLE_VRAM_X;
    h.vram_y = DEMO_TITLE_VRAM_Y;
    h.stream_words = uint32_t(stream.size() / 2);
    h.decode_command = 0x20000000u | 3u << 27 | h.stream_words;   // 15-bit, unsigned, bit 15 clear
    h.macroblocks = uint32_t(h.mb_cols) * h.mb_rows;
    h.quant_offset = uint32_t(align16(sizeof h));
    h.scale_offset = h.quant_offset + 128;
    h.stream_offset = h.scale_offset + 128;
    std::vector<uint8_t> file(h.stream_offset + stream.size() * 2, 0);
    put_struct(file, 0, h);
    mdec_quant_tables(file.data() + h.quant_offset);
    int16_t scale[64];
    mdec_scale_table(scale);
    std::memcpy(file.data() + h.scale_offset, scale, sizeof scale);
    std::memcpy(file.data() + h.stream_offset, stream.data(), stream.size() * 2);
    return file;
}
