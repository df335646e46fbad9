/* The demo's textures in VRAM: a 4-bit and an 8-bit CLUT texture, a 15-bit direct-colour one and
   the 4-bit font, loaded once, and one of them uploaded again with new contents every second. */
#ifndef DEMO_TEXTURES_H
#define DEMO_TEXTURES_H
#include <stdint.h>

extern int font_cell, font_per_row, font_u0, font_v0;
extern uint8_t demo_load_buffer[64 * 1024];

void textures_init(void);
void textures_frame(uint32_t frame);   /* the re-upload, once a second */

#endif
