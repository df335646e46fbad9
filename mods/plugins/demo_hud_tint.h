// The demo title's HUD tint plug-in ("demo.hud-tint"): at every VBlank, once the game runs, it
// puts a tinted palette over the one the HUD's font is drawn with, so the HUD text layer shows
// in the package's colour while the scene keeps its own. The palette travels as the game's own
// uploads do: staged in guest RAM the game leaves unused (a package option), then copied to
// VRAM through the GPU's ports, at a VBlank that finds the GPU between commands.
#pragma once
#include <cstdint>

// Where the demo keeps its font palette in VRAM (guest/demo/assets.h): 16 entries on line 480.
constexpr uint32_t kDemoFontClutX = 16, kDemoFontClutY = 480, kDemoFontClutEntries = 16;

// The 15-bit colour of a tint option value ("red", "green", "blue", "gold"); 0 for other text.
uint16_t demo_hud_tint_colour(const char* name);
// The font palette in that colour: entry 0 (the glyph background) stays transparent.
void demo_hud_tint_palette(uint16_t colour, uint16_t out[kDemoFontClutEntries]);

void demo_hud_tint_activate();   // "demo.hud-tint"
void demo_hud_tint_frame();
