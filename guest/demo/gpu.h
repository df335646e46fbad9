/* The GPU as the demo drives it: two display buffers in VRAM flipped at VBlank, an ordering table
   per buffer cleared by DMA channel 6 and sent by linked-list DMA on channel 2, and image
   uploads to VRAM by block DMA. */
#ifndef DEMO_GPU_H
#define DEMO_GPU_H
#include <stdint.h>

#define SCREEN_W 320
#define SCREEN_H 240
#define BUFFER_Y(b) ((b) ? 256 : 0)
#define OT_LEN 1024
#define PRIM_WORDS 16384

/* VRAM places of the textures (x in halfwords) and their CLUTs. */
#define TEX4_X 320
#define TEX8_X 384
#define TEX15_X 448
#define FONT_X 512
#define TITLE_X 640
#define CLUT4_X 0
#define CLUT4_Y 496
#define CLUT8_X 0
#define CLUT8_Y 497
#define FONTCLUT_X 16
#define FONTCLUT_Y 498

#define TPAGE(x, y, depth) (((x) >> 6) | (((y) >> 8) << 4) | ((depth) << 7))
#define CLUT(x, y) (((x) >> 4) | ((y) << 6))

extern int gpu_pal;
extern uint32_t gpu_draw_buffer;   /* the buffer being drawn: 0 or 1 */

void gpu_init(int pal);
uint32_t* gpu_ot(void);                        /* the ordering table of the draw buffer */
uint32_t* gpu_alloc(uint32_t words);            /* primitive space in the draw buffer, 0 when full */
void gpu_add(uint32_t* prim, uint32_t words, int depth);  /* links words after the tag at depth */
/* Adds a packet at depth 0 after the ones added so before it (the HUD, drawn in order, last). */
void gpu_add_last(uint32_t* prim, uint32_t words);
void gpu_begin_frame(uint32_t clear_rgb);
void gpu_end_frame(void);                       /* sends the table, waits for VBlank, flips */
void gpu_upload(int x, int y, int w, int h, const void* data);  /* w*h halfwords, w*h even */
void gpu_wait_idle(void);
void vblank_wait(void);

#endif
