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
    if (out_pixels != nullptr) *out_pixels = nullptr;
    if (out_width != nullptr) *out_width = 0;
    if (out_height != nullptr) *out_height = 0;
    return 0;
}

float overlay_bottom_bar_reveal() { return 0.0f; }

int savestate_overlay_menu_open() { return savestate_menu_is_open() ? 1 : 0; }

void rewind_state_reset() { title_blocked = false; }
