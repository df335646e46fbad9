#include "hud.h"

#include "gpu.h"
#include "status.h"
#include "textures.h"

char demo_hud_text[32] = "HELLO FROM THE DEMO";

/* Every HUD packet comes from this region, so the packets of the HUD are one address range. */
#define HUD_WORDS 1024
uint32_t demo_hud_packets[2][HUD_WORDS];
static uint32_t hud_used;

static uint32_t* hud_alloc(uint32_t words) {
    if (hud_used + words + 1 > HUD_WORDS) return 0;
    uint32_t* p = &demo_hud_packets[gpu_draw_buffer][hud_used];
    hud_used += words + 1;
    return p;
}

/* The right screen edge for the HUD's anchored icon, loaded by one known instruction so that a
   widened picture can move it out to the new edge. */
__attribute__((noinline)) static int hud_right_edge(void) {
    int x;
    __asm__ volatile(".set push\n.set noreorder\n.globl demo_hud_right_edge\n"
                     "demo_hud_right_edge:\n\t"
                     "addiu $8, $zero, 320\n\t"
                     "move %0, $8\n.set pop"
                     : "=r"(x)
                     :
                     : "$8");
    return x;
}

/* Font sheet: 16 glyphs a row, 8x8 cells, ASCII 0x20 first. */
static void glyph(int x, int y, char ch, uint32_t rgb) {
    if ((unsigned char)ch < 0x20 || (unsigned char)ch > 0x7F) return;
    if (ch >= 0x60) ch = (char)(ch - 0x20);   /* lower case shows as upper case */
    const int code = ch - 0x20;
    if (code == 0) return;
    uint32_t* p = hud_alloc(3);
    if (!p) return;
    p[1] = 0x74000000u | rgb;                                 /* 8x8 textured sprite */
    p[2] = ((uint32_t)(y & 0xFFFF) << 16) | (uint32_t)(x & 0xFFFF);
    const uint32_t u = (uint32_t)(font_u0 + (code % font_per_row) * 8), v = (uint32_t)(font_v0 + (code / font_per_row) * 8);
    p[3] = ((uint32_t)CLUT(FONTCLUT_X, FONTCLUT_Y) << 16) | (v << 8) | u;
    gpu_add_last(p, 3);
}

/* A full-width Shift-JIS character stored low byte first (how translated text lands in the
 * game's RAM) as the font's ASCII character; 0 when the pair is not one the font can show. */
static char full_width(unsigned char lo, unsigned char hi) {
    const unsigned code = (unsigned)hi << 8 | lo;
    if (code == 0x8140) return ' ';
    if (code >= 0x824F && code <= 0x8258) return (char)('0' + (code - 0x824F));
    if (code >= 0x8260 && code <= 0x8279) return (char)('A' + (code - 0x8260));
    if (code >= 0x8281 && code <= 0x829A) return (char)('A' + (code - 0x8281));   /* no lower case */
    return 0;
}

/* ASCII, with full-width Shift-JIS characters mixed in as a Japanese game's text would be. */
static void text(int x, int y, const char* s, uint32_t rgb) {
    int column = 0;
    for (int i = 0; s[i] && i < 40 && column < 32; ++column) {
        const unsigned char c = (unsigned char)s[i], next = (unsigned char)s[i + 1];
        if (next >= 0x81 && next <= 0x9F && c >= 0x40) {
            const char ascii = full_width(c, next);
            glyph(x + 8 * column, y, ascii ? ascii : '?', rgb);
            i += 2;
        } else {
            glyph(x + 8 * column, y, (char)c, rgb);
            i += 1;
        }
    }
}

static void page(uint32_t tpage) {
    uint32_t* p = hud_alloc(1);
    if (!p) return;
    p[1] = 0xE1000000u | 0x200 | tpage;
    gpu_add_last(p, 1);
}

static void icon(int x, int y, int u) {
    uint32_t* p = hud_alloc(4);
    if (!p) return;
    p[1] = 0x64808080u;   /* textured rectangle, colour modulation neutral */
    p[2] = ((uint32_t)(y & 0xFFFF) << 16) | (uint32_t)(x & 0xFFFF);
    p[3] = (uint32_t)u;
    p[4] = (16u << 16) | 16u;
    gpu_add_last(p, 4);
}

void hud_draw(uint32_t frame) {
    hud_used = 0;
    const uint32_t score = DEMO_STATUS->hud_score;
    const int right = hud_right_edge();
    /* A dark band behind the text (semi-transparent would hide the test's view of it). */
    uint32_t* p = hud_alloc(3);
    if (p) {
        p[1] = 0x60102030u;
        p[2] = (4u << 16) | 0;
        p[3] = (20u << 16) | SCREEN_W;
        gpu_add_last(p, 3);
    }
    page(TPAGE(TEX15_X, 0, 2));
    icon(0, 6, 0);                      /* anchored at the left edge */
    icon(right - 16, 6, 32);         /* anchored at the right edge */
    page(TPAGE(FONT_X, 0, 0));
    text(24, 10, demo_hud_text, 0x808080);
    char digits[12] = "SCORE 000000";
    uint32_t v = score;
    for (int i = 11; i >= 6; --i) {
        digits[i] = (char)('0' + v % 10);
        v /= 10;
    }
    text(right - 24 - 12 * 8, 224, digits, 0x60A0F0);
    char fc[7] = "000000";
    v = frame;
    for (int i = 5; i >= 0; --i) {
        fc[i] = (char)('0' + v % 10);
        v /= 10;
    }
    text(24, 224, fc, 0x808080);
}
