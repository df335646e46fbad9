// The 8 x 8 bitmap font of the save-state menu, and text drawn with it into an ARGB image.
#pragma once
#include <cstdint>

// One row byte per line from the top; bit k is the pixel k columns right of the left edge.
extern const uint8_t MENU_FONT[91][8];

// Draws text at (x, y) (top-left) in colour, each font pixel as a scale x scale block; the pen
// advances 8 x scale pixels a character. Lower-case letters draw as capitals, codes from 91 up
// as '?'. Pixels outside the width x height image are skipped.
void menu_draw_text(uint32_t* image, int width, int height, int x, int y, const char* text, uint32_t colour,
                    int scale);
