#include "textures.h"

#include "gpu.h"
#include "status.h"

/* Stand-ins made in code: 64x64 texels each, the font sheet 128x32. */
static uint16_t tex4[64 * 64 / 4];
static uint16_t clut4[16];
static uint16_t tex8[64 * 64 / 2];
static uint16_t clut8[256];
static uint16_t tex15[64 * 64];
static uint16_t font[128 * 32 / 4];
static uint16_t fontclut[16];

static uint16_t rgb15(int r, int g, int b) { return (uint16_t)((r & 31) | (g & 31) << 5 | (b & 31) << 10); }

static void make_tex4(void) {
    for (int i = 0; i < 16; ++i) clut4[i] = rgb15(8 + i, 10 + i, 4 + i / 2);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; x += 4) {
            uint16_t w = 0;
            for (int k = 0; k < 4; ++k) {
                const int xx = x + k;
                int c = ((xx >> 3) ^ (y >> 3)) & 1 ? 12 : 4;
                if (xx == 0 || y == 0) c = 15;
                w |= (uint16_t)(c << (4 * k));
            }
            tex4[y * 16 + x / 4] = w;
        }
}

static void make_tex8(void) {
    for (int i = 0; i < 256; ++i) clut8[i] = rgb15(i >> 3, (i * 3) >> 4, 31 - (i >> 3));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; x += 2) {
            const int a = (x * 4 + y * 2) & 255, b = ((x + 1) * 4 + y * 2) & 255;
            tex8[y * 32 + x / 2] = (uint16_t)(a | b << 8);
        }
}

static void make_tex15(uint32_t phase) {
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int d = ((x - 32) * (x - 32) + (y - 32) * (y - 32)) >> 5;
            tex15[y * 64 + x] = rgb15(x / 2 + (int)phase * 4, y / 2, d + (int)phase * 8) | 0x8000;
        }
}

/* Until the disc's font arrives: each glyph a box with its code in dots. */
static void make_font(void) {
    fontclut[0] = 0;
    for (int i = 1; i < 16; ++i) fontclut[i] = 0x7FFF;
    for (int code = 0; code < 64; ++code) {
        const int gx = (code & 15) * 8, gy = (code >> 4) * 8;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int on = (y == 0 || y == 6 || x == 0 || x == 6) && y < 7 && x < 7;
                if (y >= 2 && y <= 4 && x >= 2 && x <= 4) on = (code >> ((y - 2) * 3 + (x - 2))) & 1;
                const int px = gx + x, py = gy + y;
                uint16_t* w = &font[py * 32 + px / 4];
                if (on) *w |= (uint16_t)(1 << (4 * (px & 3)));
            }
    }
}

void textures_init(void) {
    make_tex4();
    make_tex8();
    make_tex15(0);
    make_font();
    gpu_upload(TEX4_X, 0, 16, 64, tex4);
    gpu_upload(CLUT4_X, CLUT4_Y, 16, 1, clut4);
    gpu_upload(TEX8_X, 0, 32, 64, tex8);
    gpu_upload(CLUT8_X, CLUT8_Y, 256, 1, clut8);
    gpu_upload(TEX15_X, 0, 64, 64, tex15);
    gpu_upload(FONT_X, 0, 32, 32, font);
    gpu_upload(FONTCLUT_X, FONTCLUT_Y, 16, 1, fontclut);
}

void textures_frame(uint32_t frame) {
    if (frame == 0 || frame % 60 != 0) return;
    const uint32_t n = frame / 60;
    make_tex15(n & 7);
    gpu_upload(TEX15_X, 0, 64, 64, tex15);
    DEMO_STATUS->tex_reuploads = n;
}
