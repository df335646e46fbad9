// Where the game picture sits in the window: fill, the output-aspect switch and the display
// aspect decide a rectangle (origin bottom-left, as OpenGL counts) with black bars around it.
// PS1_VELMORA_FILL_SCREEN and PS1_VELMORA_OUTPUT_ASPECT are read at every present through the
// environment's locked live read, because the display settings change them while the game runs.
#pragma once

struct PresentRect {
    int x, y, w, h;
};

// The two display switches as they stand now.
struct OutputSwitches {
    bool fill;                  // first character '1'
    int aspect_w, aspect_h;     // 16:9 or 21:9 from the output-aspect switch, 0:0 when absent
};
OutputSwitches output_switches_read();

// The rule on its own: the whole window with fill on or an aspect term below 1, else the
// largest a:b rectangle centred in the window (64-bit products, truncating divisions).
PresentRect output_rect_rule(int win_w, int win_h, bool fill, int aspect_w, int aspect_h);
// The rule for a given aspect with the output-aspect switch and fill applied.
PresentRect output_rect_fit(int win_w, int win_h, int aspect_w, int aspect_h);
// The image rectangle of a present: aspect source set uses 4:3, clear uses the display aspect
// (set_display_aspect); the output-aspect switch overrides either.
PresentRect present_image_rect(int win_w, int win_h, int aspect_source);
