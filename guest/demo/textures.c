#include "textures.h"

#include "assets.h"
#include "cd.h"
#include "gpu.h"
#include "hw.h"
#include "status.h"

/* Font cell layout: the stand-in's, or what FONT.TEX says. */
int font_cell = 8, font_per_row = 16, font_u0 = 0, font_v0 = 0;

/* One file at a time passes through here on its way to VRAM or sound RAM. */
uint8_t demo_load_buffer[64 * 1024] __attribute__((aligned(16)));

/* Loads a texture file and uploads its pixels and CLUT; keeps a copy of the header. 0 on success,
   -1 when the file is absent (the stand-in stays), and an error code for a bad file. */
static int load_texture(const char* name, uint32_t depth, DemoTexHeader* out) {
    const int32_t size = cd_load_file(name, demo_load_buffer, sizeof demo_load_buffer);
    if (size < (int32_t)sizeof(DemoTexHeader)) return -1;
    const DemoTexHeader* h = (const DemoTexHeader*)demo_load_buffer;
    if (h->magic != DEMO_TEX_MAGIC || h->version != DEMO_ASSET_VERSION || h->depth != depth ||
        h->pixel_offset + h->pixel_bytes > (uint32_t)size || h->pixel_bytes != (uint32_t)h->vram_w * h->vram_h * 2 ||
        (h->clut_count && h->clut_offset + h->clut_count * 2u > (uint32_t)size)) {
        demo_error(DEMO_ERR_FILE);
        return -1;
    }
    gpu_upload(h->vram_x, h->vram_y, h->vram_w, h->vram_h, demo_load_buffer + h->pixel_offset);
    if (h->clut_count) gpu_upload(h->clut_x, h->clut_y, h->clut_count, 1, demo_load_buffer + h->clut_offset);
    if (out) demo_memcpy(out, h, sizeof *h);
    return 0;
}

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

static int tex15_from_disc;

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

    /* The disc's textures replace the stand-ins where they are found. */
    DemoTexHeader h;
    load_texture("TEX4.TEX", DEMO_TEX_DEPTH_4, 0);
    load_texture("TEX8.TEX", DEMO_TEX_DEPTH_8, 0);
    if (load_texture("TEX15.TEX", DEMO_TEX_DEPTH_15, &h) == 0 && h.pixel_bytes == sizeof tex15) {
        demo_memcpy(tex15, demo_load_buffer + h.pixel_offset, sizeof tex15);
        tex15_from_disc = 1;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < sizeof tex15 / 2; i += 2) sum += tex15[i] | (uint32_t)tex15[i + 1] << 16;
        DEMO_STATUS->tex15_sum = sum;
    }
    if (load_texture("FONT.TEX", DEMO_TEX_DEPTH_4, &h) == 0 && h.cell_w == 8 && h.cell_h == 8 && h.first_char == 0x20) {
        font_per_row = h.cells_per_row ? h.cells_per_row : 16;
        font_u0 = h.u0;
        font_v0 = h.v0;
    }
}

void textures_frame(uint32_t frame) {
    if (frame == 0 || frame % 60 != 0) return;
    const uint32_t n = frame / 60;
    if (tex15_from_disc) {
        /* New contents: the picture's colours turned one step (red to green to blue). */
        for (uint32_t i = 0; i < sizeof tex15 / 2; ++i) {
            const uint16_t c = tex15[i];
            tex15[i] = (uint16_t)((c & 0x8000) | ((c & 0x1F) << 5) | ((c >> 5) & 0x1F) << 10 | ((c >> 10) & 0x1F));
            if (!(tex15[i] & 0x7FFF)) tex15[i] |= 0x0421;   /* keep it opaque */
        }
    } else {
        make_tex15(n & 7);
    }
    gpu_upload(TEX15_X, 0, 64, 64, tex15);
    DEMO_STATUS->tex_reuploads = n;
}
