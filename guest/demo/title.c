/*
 * Reads a compressed picture into the shared load buffer, feeds it to the MDEC and stores the
 * decoded strips in VRAM, from where it is copied into the draw buffer frame by frame.
 * title_decode must succeed first: it sets title_ready, and until then title_skip and title_frame
 * have no effect. title_frame clears title_ready once the time is up or a skip was asked for, so
 * later calls return 0 at once.
 */
#include "title.h"

#include "assets.h"
#include "cd.h"
#include "gpu.h"
#include "hw.h"
#include "status.h"
#include "textures.h"

static uint16_t title_w, title_h;
static int title_ready, skipped;
static uint32_t column[16 * 256 / 2];   /* one decoded 16-pixel column, up to 256 lines */

static int mdec_wait_dma(int ch) {
    for (uint32_t i = 0; i < 4000000; ++i)
        if (!(DMA_CHCR(ch) & CHCR_BUSY)) return 0;
    return -1;
}

/* Either table is 32 words, the 128 bytes title_decode checks for behind its offset. */
static void mdec_send_table(uint32_t command, const uint8_t* table) {
    MDEC0 = command;
    const uint32_t* w = (const uint32_t*)table;
    for (int i = 0; i < 32; ++i) MDEC0 = w[i];
}

int title_decode(void) {
    const int32_t size = cd_load_file("TITLE.MDC", demo_load_buffer, sizeof demo_load_buffer);
    if (size < (int32_t)sizeof(DemoMdcHeader)) return -1;
    const DemoMdcHeader* h = (const DemoMdcHeader*)demo_load_buffer;
    /* The picture must be whole 16x16 macroblocks and the stream whole 32-word DMA blocks; a width
       of 320 gives 20 columns. */
    if (h->magic != DEMO_MDC_MAGIC || h->version != DEMO_ASSET_VERSION || h->depth != 15 || h->width % 16 ||
        h->height % 16 || h->width > 320 || h->height > 240 || h->mb_cols != h->width / 16 ||
        h->mb_rows != h->height / 16 || h->stream_words % 32 || h->quant_offset + 128 > (uint32_t)size ||
        h->scale_offset + 128 > (uint32_t)size || h->stream_offset % 16 ||
        h->stream_offset + h->stream_words * 4 > (uint32_t)size) {
        demo_error(DEMO_ERR_FILE);
        return -1;
    }
    title_w = h->width;
    title_h = h->height;
    MDEC1 = 0x80000000u;   /* reset */
    MDEC1 = 0x60000000u;   /* data-in and data-out requests on */
    mdec_send_table(0x40000001u, demo_load_buffer + h->quant_offset);
    mdec_send_table(0x60000000u, demo_load_buffer + h->scale_offset);
    MDEC0 = h->decode_command;
    DMA_MADR(DMA_MDEC_IN) = (uint32_t)(demo_load_buffer + h->stream_offset);
    DMA_BCR(DMA_MDEC_IN) = ((h->stream_words / 32) << 16) | 32;
    DMA_CHCR(DMA_MDEC_IN) = 0x01000201;
    /* Two bytes a pixel make 8 words a line, so a 240-line column is 1920 words, received as 60
       blocks of 32. */
    const uint32_t column_words = (uint32_t)h->height * 16 / 2;
    const uint16_t cols = h->mb_cols;
    /* The input DMA is still running here: the MDEC takes in more of the stream as its output is
       drained, so waiting for channel 0 before this loop could stall both. */
    for (uint16_t c = 0; c < cols; ++c) {
        DMA_MADR(DMA_MDEC_OUT) = (uint32_t)column;
        DMA_BCR(DMA_MDEC_OUT) = ((column_words / 32) << 16) | 32;
        DMA_CHCR(DMA_MDEC_OUT) = 0x01000200;
        if (mdec_wait_dma(DMA_MDEC_OUT) != 0) {
            demo_error(DEMO_ERR_MDEC);
            return -1;
        }
        gpu_upload(TITLE_VRAM_X + 16 * c, TITLE_VRAM_Y, 16, title_h, column);
    }
    if (mdec_wait_dma(DMA_MDEC_IN) != 0) {
        demo_error(DEMO_ERR_MDEC);
        return -1;
    }
    title_ready = 1;
    return 0;
}

void title_skip(void) {
    if (title_ready) skipped = 1;
}

int title_frame(uint32_t frame) {
    volatile struct DemoStatus* st = DEMO_STATUS;
    if (!title_ready) return 0;
    if (frame >= TITLE_FRAMES || skipped) {
        st->mdec_title = 2;
        title_ready = 0;
        return 0;
    }
    st->mdec_title = 1;
    /* A VRAM-to-VRAM copy into the draw buffer, centred. */
    uint32_t* p = gpu_alloc(4);
    /* title_ready stays set, so the copy is tried again next frame. */
    if (!p) return 0;
    const uint32_t x = (SCREEN_W - title_w) / 2, y = BUFFER_Y(gpu_draw_buffer) + (SCREEN_H - title_h) / 2;
    p[1] = 0x80000000u;
    p[2] = ((uint32_t)TITLE_VRAM_Y << 16) | TITLE_VRAM_X;
    p[3] = (y << 16) | x;
    p[4] = ((uint32_t)title_h << 16) | title_w;
    gpu_add(p, 4, OT_LEN - 2);
    return 1;
}
