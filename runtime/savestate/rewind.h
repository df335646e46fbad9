// The rewind browser and the on-screen overlays. No rewind buffer and no overlay image exist in
// this build; what is real is the title-block flag and whether a menu overlay is open.
#pragma once
#include <cstdint>

bool rewind_title_blocked();
void rewind_set_title_blocked(bool flag);   // the title's block on rewind
// Overlay images (pixels 0xAARRGGBB, rows top to bottom): 0 with null and 0 x 0, no image.
int overlay_bottom_bar_image(const uint32_t** out_pixels, int* out_width, int* out_height);
int osd_image_get(const uint32_t** out_pixels, int* out_width, int* out_height);
int overlay_side_panel_image(const uint32_t** out_pixels, int* out_width, int* out_height);
float overlay_bottom_bar_reveal();          // 0.0
// The rewind buffer: none, never open, no snapshots; settings and input change nothing.
bool rewind_is_open();
int rewind_snapshot_count();
bool overlay_scrubber_open();
void rewind_set_enabled(bool enabled);
void rewind_set_depth(int snapshots);
void rewind_set_interval(int frames);
void rewind_configure(bool enabled, int snapshots, int interval_frames);
void rewind_menu_input(uint16_t buttons);
void overlay_capture_hook();
// 1 while the rewind scrubber (never) or the save-state menu is open.
int savestate_overlay_menu_open();
void rewind_state_reset();                  // title block off (tests)
