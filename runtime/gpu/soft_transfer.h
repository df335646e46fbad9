// Software rasterizer: GP0 fill, VRAM-to-VRAM copy, single pixels and CPU transfers (backend
// slots 12, 13, 25..28). Each keeps the scaled shadow in step with the 1x image.
#pragma once
#include <cstdint>

void soft_fill_rect(int x, int y, int w, int h, uint16_t value);   // no area, mask or blend
void soft_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void soft_poke(int x, int y, uint16_t value);
uint16_t soft_vram_read(int x, int y);                                // the 1x pixel
void soft_upload(int x, int y, int w, int h, const uint16_t* pixels); // w x h, rows packed
void soft_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
