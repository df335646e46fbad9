/*
 * Answers the rest of the runtime with fixed values for rewind and overlays, and keeps one piece
 * of state, the title-block flag, which the setter and the reset write. The other image getters
 * forward to overlay_bottom_bar_image, so a change there changes them too.
 */
#include "runtime/savestate/rewind.h"

#include "runtime/core/seam_log.h"
#include "runtime/savestate/savestate_menu.h"

namespace {
bool title_blocked = false;
}

bool rewind_title_blocked() { return title_blocked; }

void rewind_set_title_blocked(bool flag) {
    seam_note("rewind_set_title_blocked");   // start-up's tests follow the order of its policy resets
    title_blocked = flag;
}

int overlay_bottom_bar_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
    // Each output pointer may be null on its own; the ones given are cleared, so a caller that
    // ignores the 0 result still reads no stale pointer or size.
    if (out_pixels != nullptr) *out_pixels = nullptr;
    if (out_width != nullptr) *out_width = 0;
    if (out_height != nullptr) *out_height = 0;
    return 0;
}

int osd_image_get(const uint32_t** out_pixels, int* out_width, int* out_height) {
    return overlay_bottom_bar_image(out_pixels, out_width, out_height);
}
int overlay_side_panel_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
    return overlay_bottom_bar_image(out_pixels, out_width, out_height);
}

float overlay_bottom_bar_reveal() { return 0.0f; }

bool rewind_is_open() { return false; }
int rewind_snapshot_count() { return 0; }
bool overlay_scrubber_open() { return false; }
void rewind_set_enabled(bool) {}
void rewind_set_depth(int) {}
void rewind_set_interval(int) {}
void rewind_configure(bool, int, int) {}
void rewind_menu_input(uint16_t) {}
void overlay_capture_hook() {}

int savestate_overlay_menu_open() { return savestate_menu_is_open() ? 1 : 0; }

void rewind_state_reset() { title_blocked = false; }
