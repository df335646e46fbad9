/* The GPU as the demo drives it: two display buffers in VRAM flipped at VBlank, an ordering table
   per buffer cleared by DMA channel 6 and sent by linked-list DMA on channel 2, and image
   uploads to VRAM by block DMA. */
#ifndef DEMO_GPU_H
#define DEMO_GPU_H
#include <stdint.h>

#define SCREEN_W 320
#define SCREEN_H 240
#define BUFFER_Y(b) ((b) ? 240 : 0)
#define OT_LEN 1024
#define PRIM_WORDS 16384

/* VRAM places of the textures (x in halfwords) and their CLUTs, as the disc's files say. */
#include "assets.h"
#define TEX4_X DEMO_TEX4_VRAM_X
#define TEX8_X DEMO_TEX8_VRAM_X
#define TEX15_X DEMO_TEX15_VRAM_X
#define FONT_X DEMO_FONT_VRAM_X
#define CLUT4_X DEMO_TEX4_CLUT_X
#define CLUT4_Y DEMO_TEX4_CLUT_Y
#define CLUT8_X DEMO_TEX8_CLUT_X
#define CLUT8_Y DEMO_TEX8_CLUT_Y
#define FONTCLUT_X DEMO_FONT_CLUT_X
#define FONTCLUT_Y DEMO_FONT_CLUT_Y

#define TPAGE(x, y, depth) (((x) >> 6) | (((y) >> 8) << 4) | ((depth) << 7))
#define CLUT(x, y) (((x) >> 4) | ((y) << 6))

extern int gpu_pal;
extern uint32_t gpu_draw_buffer;   /* the buffer being drawn: 0 or 1 */

void gpu_init(int pal);
/* The display's video standard (vertical range and GP1(08h) bit 3): PAL when pal, else NTSC. */
void gpu_set_standard(int pal);
uint32_t* gpu_ot(void);                        /* the ordering table of the draw buffer */
uint32_t* gpu_alloc(uint32_t words);            /* primitive space in the draw buffer, 0 when full */
void gpu_add(uint32_t* prim, uint32_t words, int depth);  /* links words after the tag at depth */
/* Adds a packet at depth 0 after the ones added so before it (the HUD, drawn in order, last). */
void gpu_add_last(uint32_t* prim, uint32_t words);
void gpu_begin_frame(uint32_t clear_rgb);
void gpu_end_frame(void);                       /* sends the table, waits for VBlank, flips */
void gpu_upload(int x, int y, int w, int h, const void* data);  /* w*h halfwords, w*h even */
void gpu_wait_idle(void);
void vblank_wait(void);   /* waits for the next VBlank (one that came while drawing is not it) */

#endif
