// The save-state menu image: drawn in software into one 640 x 480 ARGB image (title bar, three
// slot rows with thumbnail, slot number and save time, footer with the controls) and redrawn
// only when something it shows changed. Main thread.
#pragma once
#include <cstdint>

constexpr int MENU_WIDTH = 640;
constexpr int MENU_HEIGHT = 480;
constexpr int MENU_HOTKEY_ACTION = 6;   // the hotkey action that opens the menu

// Opens (non-zero) or closes the menu at slot, clamped into 0..11; returns the slot used.
int savestate_menu_set(int open, int slot);
void savestate_menu_invalidate();   // redraw at the next render (a save changed a slot)
bool savestate_menu_is_open();
// 1 with the image (redrawn first when stale), 640 and 480 while the menu is open; else 0 with
// null, 0, 0. Null outputs are skipped. The image stays valid until the next redraw.
int savestate_menu_render(const uint32_t** out_pixels, int* out_width, int* out_height);
void savestate_menu_reset();        // closed, slot 0, stale (tests)
