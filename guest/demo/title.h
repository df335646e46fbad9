/* The title picture: TITLE.MDC decoded by the MDEC (stream in by DMA channel 0, pixels out by
   DMA channel 1, a 16-pixel column at a time) into VRAM beside the display buffers, then shown
   over the first two seconds of the game. */
#ifndef DEMO_TITLE_H
#define DEMO_TITLE_H
#include <stdint.h>

#define TITLE_VRAM_X 640
#define TITLE_VRAM_Y 256
#define TITLE_FRAMES 120

int title_decode(void);                 /* 0 when the picture is in VRAM */
/* While the title shows: copies it into the draw buffer in place of the scene (returns 1). */
int title_frame(uint32_t frame);
void title_skip(void);                 /* Start pressed: the scene from the next frame on */

#endif
