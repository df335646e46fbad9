/*
 * Builds each frame as a linked list of packets in RAM and sends it to the GPU by DMA, drawing
 * into one buffer while the other is shown. A frame runs from gpu_begin_frame, which resets the
 * table and the packet pool, through gpu_alloc and the two add functions, to gpu_end_frame, which
 * sends the list and flips. They all work on the table and pool picked by gpu_draw_buffer, so it
 * must not change in between.
 */
#include "gpu.h"

#include "hw.h"
#include "irq.h"
#include "status.h"

int gpu_pal;
uint32_t gpu_draw_buffer;

static uint32_t ot[2][OT_LEN];
static uint32_t prims[2][PRIM_WORDS];
static uint32_t prim_used;
static uint32_t* ordered_tail;   /* the last packet added in order at depth 0 */

#define DMA_WAIT_POLLS 2000000

/* Polling is bounded: a channel that stays busy is reported as an error and the caller carries on. */
static void dma_wait(int ch) {
    for (uint32_t i = 0; i < DMA_WAIT_POLLS; ++i)
        if (!(DMA_CHCR(ch) & CHCR_BUSY)) return;
    demo_error(DEMO_ERR_DMA);
}

void gpu_wait_idle(void) {
    for (uint32_t i = 0; i < DMA_WAIT_POLLS; ++i)
        if (GPUSTAT & (1u << 26)) return;
}

/* A VBlank that came while we drew counts as late: take the next. */
void vblank_wait(void) {
    /* Writing 0 to an I_STAT bit acknowledges it and 1 leaves it alone, so only the pending VBlank
       is dropped. */
    I_STAT = ~IRQ_VBLANK;
    irq_wait(IRQ_VBLANK, &demo_vblank_count, demo_vblank_count, 0);
}

static void gp0_draw_env(uint32_t b) {
    /* The drawing area and offset share this top row, so packets use the same 0 to 239 coordinates
       for either buffer. */
    const uint32_t y = BUFFER_Y(b);
    GP0 = 0xE1000000u | 0x400 | TPAGE(TEX4_X, 0, 0);   /* drawing to the display area allowed */
    GP0 = 0xE2000000u;
    GP0 = 0xE3000000u | (y << 10);
    GP0 = 0xE4000000u | ((y + SCREEN_H - 1) << 10) | (SCREEN_W - 1);
    GP0 = 0xE5000000u | ((y & 0x7FF) << 11);
    GP0 = 0xE6000000u;
}

static void display_at(uint32_t b) { GP1 = 0x05000000u | (BUFFER_Y(b) << 10); }

void gpu_set_standard(int pal) {
    gpu_pal = pal;
    if (pal) {
        /* The range is 240 lines around a centre: 163 gives 43 to 283 here, and 136 gives 16 to
           256 for NTSC. */
        GP1 = 0x07000000u | ((0xA3u + 120) << 10) | (0xA3u - 120);
        GP1 = 0x08000009;     /* 320 wide, PAL, 15-bit, not interlaced */
    } else {
        GP1 = 0x07000000u | ((0x88u + 120) << 10) | (0x88u - 120);
        GP1 = 0x08000001;     /* 320 wide, NTSC, 15-bit, not interlaced */
    }
}

void gpu_init(int pal) {
    DMA_DPCR = 0x0BBBBBBB;    /* every channel enabled at priority 3 */
    DMA_DICR = 0;
    GP1 = 0x00000000;         /* reset */
    GP1 = 0x04000002;         /* DMA: CPU to GP0 */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u;   /* horizontal range: 2560 clocks, 320 dots */
    gpu_set_standard(pal);
    /* Both buffers black before the display comes on. */
    gpu_wait_idle();
    GP0 = 0x02000000u;
    GP0 = 0;
    GP0 = (480u << 16) | 320;
    gpu_draw_buffer = 0;
    display_at(1);
    GP1 = 0x03000000;         /* display on */
}

uint32_t* gpu_ot(void) { return ot[gpu_draw_buffer]; }

uint32_t* gpu_alloc(uint32_t words) {
    /* The extra word is the packet's link tag. Space comes back only at the next gpu_begin_frame. */
    if (prim_used + words + 1 > PRIM_WORDS) return 0;
    uint32_t* p = &prims[gpu_draw_buffer][prim_used];
    prim_used += words + 1;
    return p;
}

void gpu_add(uint32_t* prim, uint32_t words, int depth) {
    if (depth < 0) depth = 0;
    if (depth > OT_LEN - 2) depth = OT_LEN - 2;   /* the last slot holds the clear alone */
    uint32_t* slot = &ot[gpu_draw_buffer][depth];
    /* A tag holds the word count in its top byte and the next packet's address in the low 24 bits.
       The new packet goes to the head of its slot, so within one depth the latest added is drawn
       first. */
    prim[0] = (words << 24) | (*slot & 0x00FFFFFF);
    *slot = (uint32_t)prim & 0x00FFFFFF;
}

void gpu_add_last(uint32_t* prim, uint32_t words) {
    if (!ordered_tail) {
        gpu_add(prim, words, 0);
    } else {
        /* Splicing behind the tail instead of at the head keeps these packets in call order. */
        prim[0] = (words << 24) | (ordered_tail[0] & 0x00FFFFFF);
        ordered_tail[0] = (ordered_tail[0] & 0xFF000000u) | ((uint32_t)prim & 0x00FFFFFF);
    }
    ordered_tail = prim;
}

void gpu_begin_frame(uint32_t clear_rgb) {
    uint32_t* t = ot[gpu_draw_buffer];
    /* This DMA runs downwards from the last entry, linking each to the one below and ending the
       list at entry 0. High depths are therefore drawn first and depth 0 last. */
    DMA_MADR(DMA_OTC) = (uint32_t)&t[OT_LEN - 1];
    DMA_BCR(DMA_OTC) = OT_LEN;
    DMA_CHCR(DMA_OTC) = 0x11000002;
    dma_wait(DMA_OTC);
    prim_used = 0;
    ordered_tail = 0;
    /* Drawn first: clear the buffer (the fill ignores the drawing offset). */
    uint32_t* p = gpu_alloc(3);
    if (p) {
        p[1] = 0x02000000u | (clear_rgb & 0xFFFFFF);
        p[2] = (uint32_t)BUFFER_Y(gpu_draw_buffer) << 16;
        p[3] = ((uint32_t)SCREEN_H << 16) | SCREEN_W;
        p[0] = (3u << 24) | (t[OT_LEN - 1] & 0x00FFFFFF);
        t[OT_LEN - 1] = (uint32_t)p & 0x00FFFFFF;
    }
}

void gpu_end_frame(void) {
    gpu_wait_idle();
    gp0_draw_env(gpu_draw_buffer);
    gpu_wait_idle();
    GP1 = 0x04000002;
    DMA_MADR(DMA_GPU) = (uint32_t)&ot[gpu_draw_buffer][OT_LEN - 1];
    DMA_BCR(DMA_GPU) = 0;
    DMA_CHCR(DMA_GPU) = 0x01000401;
    dma_wait(DMA_GPU);
    gpu_wait_idle();
    /* The flip waits until drawing is finished and a fresh VBlank has come, so the screen never
       switches to a half-drawn buffer. */
    vblank_wait();
    display_at(gpu_draw_buffer);
    volatile struct DemoStatus* s = DEMO_STATUS;
    s->displayed = gpu_draw_buffer;
    s->swaps++;
    gpu_draw_buffer ^= 1;
}

void gpu_upload(int x, int y, int w, int h, const void* data) {
    /* Two 16-bit pixels make one word, which is why data must be word-aligned. */
    const uint32_t words = ((uint32_t)w * (uint32_t)h + 1) / 2;
    gpu_wait_idle();
    GP0 = 0x01000000;   /* clear the texture cache */
    GP0 = 0xA0000000;
    GP0 = ((uint32_t)y << 16) | (uint32_t)x;
    GP0 = ((uint32_t)h << 16) | (uint32_t)w;
    /* Block DMA moves 16 words at a time: a 16x16 image is 128 words, or 8 blocks, while an 8x2
       one is 8 words and is written by the CPU. */
    if (words % 16 == 0) {
        GP1 = 0x04000002;
        DMA_MADR(DMA_GPU) = (uint32_t)data;
        DMA_BCR(DMA_GPU) = ((words / 16) << 16) | 16;
        DMA_CHCR(DMA_GPU) = 0x01000201;
        dma_wait(DMA_GPU);
    } else {
        const uint32_t* d = (const uint32_t*)data;
        for (uint32_t i = 0; i < words; ++i) GP0 = d[i];
    }
    gpu_wait_idle();
}
