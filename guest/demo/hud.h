/* The 2D HUD drawn over the scene: a text line from guest RAM in the font texture, a frame
   counter and two icons anchored at the left and right screen edges. */
#ifndef DEMO_HUD_H
#define DEMO_HUD_H
#include <stdint.h>

/* The HUD's text line: a NUL-terminated ASCII string at a fixed, exported symbol, so that a
   translation table can replace it. */
extern char demo_hud_text[32];

/* The HUD's packets (both buffers): a range the widescreen settings name. */
extern uint32_t demo_hud_packets[2][1024];

void hud_draw(uint32_t frame);   /* the score shown is the status block's hud_score */

#endif
