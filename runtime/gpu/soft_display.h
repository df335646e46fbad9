// Software rasterizer: display readout (backend slots 23, 24) and the widescreen surfaces
// (slots 32..39): wider copies of the game's display buffers that every primitive is also drawn
// into, shifted right by a margin (and, for backdrops, stretched).
#pragma once
#include <cstdint>

// Readout into 0xFFRRGGBB pixels; pitch in bytes. Return the pixels written.
int soft_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int soft_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);

void soft_set_wide_mode(int width, int margin);
void soft_set_wide_display(int on, int offset, int clip_left, int clip_right);
uint16_t* soft_add_wide_surface(int key);      // makes the key's surface current; null if none
void soft_wide_reset();                        // stop drawing into any surface
void soft_wide_fill(int key, int y, int h, uint16_t value);
void soft_wide_clear_margins(int key, int y, int h, uint16_t value, int flags);
int soft_render_wide_display(uint32_t* out, int pitch, int key, int y, int h);
int soft_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int key);

uint16_t* wide_surface_for_key(int key);       // finds or creates; null when none can be had
void soft_wide_free_all();                     // every surface freed, keys free, none current
int soft_wide_width();
void soft_wide_draw_tile16(int top, int x, int y, int u, int v, int clut_x, int clut_y,
                           int texpage, uint32_t color, int blend_on, int blend_mode, int raw);

// Wide-pass mapping of the current surface.
int32_t soft_wide_shift();                     // M + wide_offset - wide_key
bool soft_wide_stretch_active();               // backdrop stretch applies to this primitive
int32_t soft_wide_stretch_x(int32_t x);        // stretched 1x x, halves away from zero
