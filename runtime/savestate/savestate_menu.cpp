/*
 * Paints the save-state menu into a pixel buffer in memory and hands out a pointer to it. All
 * state sits in one MenuState: savestate_menu_set, on a change, and savestate_menu_invalidate
 * clear its drawn flag without painting, and savestate_menu_render repaints when the menu is open
 * and that flag is off. A repaint fills the background first and lays bars, rows and text over it,
 * so later calls cover earlier ones. Slots count from 0 inside and from 1 on screen.
 */
#include "runtime/savestate/savestate_menu.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "runtime/core/seam_log.h"
#include "runtime/savestate/frontend_services.h"
#include "runtime/savestate/menu_font.h"
#include "runtime/savestate/slot_files.h"

namespace {

constexpr uint32_t BACKGROUND = 0xFF0F1118;
constexpr uint32_t BAR = 0xFF171B25;
constexpr uint32_t ACCENT = 0xFFFFD24D;
constexpr uint32_t HEADER_TEXT = 0xFFB8BDC8;
constexpr uint32_t LABEL = 0xFFE2E5EB;
constexpr int BOX_W = 136, BOX_H = 102;

struct MenuState {
    bool open;
    int slot;
    bool drawn;
    std::vector<uint32_t> image;
    std::vector<uint32_t> thumbs;   // 12 x 128 x 96
    bool thumb_present[SLOT_COUNT];
};
MenuState menu{false, 0, false, {}, {}, {}};

// Clips to the image on all four sides. A start left of 0 shortens the rectangle instead of
// shifting it: x = -4 with w = 10 paints columns 0 to 5.
void fill(int x, int y, int w, int h, uint32_t colour) {
    for (int py = y < 0 ? 0 : y; py < y + h && py < MENU_HEIGHT; ++py)
        for (int px = x < 0 ? 0 : x; px < x + w && px < MENU_WIDTH; ++px)
            menu.image[size_t(py) * MENU_WIDTH + size_t(px)] = colour;
}

void outline(int x, int y, int w, int h, uint32_t colour) {
    fill(x, y, w, 1, colour);
    fill(x, y + h - 1, w, 1, colour);
    fill(x, y, 1, h, colour);
    fill(x + w - 1, y, 1, h, colour);
}

void text(int x, int y, const char* s, uint32_t colour, int scale = 1) {
    menu_draw_text(menu.image.data(), MENU_WIDTH, MENU_HEIGHT, x, y, s, colour, scale);
}

void thumbnail_box(int n, int y) {
    const int x = 146;
    if (!menu.thumb_present[n]) {
        fill(x, y, BOX_W, BOX_H, 0xFF242A35);
        outline(x, y, BOX_W, BOX_H, 0xFF3A4352);
        text(197, y + 43, "NEW", 0xFF707887);
        return;
    }
    const uint32_t* t = menu.thumbs.data() + size_t(n) * THUMB_WIDTH * THUMB_HEIGHT;
    for (int by = 0; by < BOX_H; ++by) {
        // Nearest-neighbour scaling from 96 to 102 rows and from 128 to 136 columns: by = 101
        // reads row 101 * 96 / 102 = 95, the last one. These writes bypass the clipping in fill,
        // so the box must lie wholly inside the image.
        const uint32_t* row = t + size_t(by * int(THUMB_HEIGHT) / BOX_H) * THUMB_WIDTH;
        for (int bx = 0; bx < BOX_W; ++bx)
            menu.image[size_t(y + by) * MENU_WIDTH + size_t(x + bx)] = row[bx * int(THUMB_WIDTH) / BOX_W] | 0xFF000000u;
    }
}

void slot_row(int r, int n) {
    // Rows are 114 apart and 108 high, which leaves a gap of 6; the third ends at 58 + 228 + 108 =
    // 394, above the footer at 410.
    const int h = 114 * r;
    const bool selected = n == menu.slot;
    fill(28, 58 + h, 584, 108, selected ? 0xFF2B2830 : 0xFF191D27);
    outline(28, 58 + h, 584, 108, selected ? ACCENT : 0xFF303746);
    char line[40];
    std::snprintf(line, sizeof line, "SLOT %02d", n + 1);
    text(46, 76 + h, line, selected ? ACCENT : LABEL);
    thumbnail_box(n, 61 + h);
    int64_t when = 0;
    if (slot_mtime(n, &when)) {
        const std::time_t t = std::time_t(when);
        std::tm local{};
        localtime_r(&t, &local);
        std::strftime(line, sizeof line, "%Y-%m-%d %H:%M", &local);
    } else {
        std::snprintf(line, sizeof line, "NEW SLOT");
    }
    text(306, 100 + h, line, selected ? 0xFFFFFFFF : 0xFFB2B8C2);
    if (selected) text(524, 140 + h, "SELECT", ACCENT);
}

// The four pad pictograms of the footer, each about 16 pixels high around y = 428.
void pictograms() {
    const int cy = 431;
    // D-pad: a plus of two bars.
    fill(32 + 5, cy - 8, 6, 16, 0xFFD7DCE6);
    fill(32, cy - 3, 16, 6, 0xFFD7DCE6);
    // Cross: two diagonals.
    for (int i = 0; i < 14; ++i) {
        fill(132 + i, cy - 7 + i, 2, 2, 0xFF5FA8FF);
        fill(132 + 13 - i, cy - 7 + i, 2, 2, 0xFF5FA8FF);
    }
    // Square.
    outline(230, cy - 7, 15, 15, 0xFFFF7EB6);
    outline(231, cy - 6, 13, 13, 0xFFFF7EB6);
    // Circle: a ring of radius 7.
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
            // Squared distances 36 to 64 keep the pixels 6 to 8 away from the centre, without a
            // square root.
            const int d = dx * dx + dy * dy;
            if (d >= 36 && d <= 64) fill(328 + 8 + dx, cy + dy, 1, 1, 0xFFFF6B6B);
        }
}

void redraw() {
    menu.image.assign(size_t(MENU_WIDTH) * MENU_HEIGHT, BACKGROUND);
    fill(0, 0, MENU_WIDTH, 46, BAR);
    text(24, 14, "SAVE STATES", ACCENT, 2);
    char binding[64] = "";
    savestate_frontend_binding_text(MENU_HOTKEY_ACTION, binding, sizeof binding);
    char line[96];
    std::snprintf(line, sizeof line, "%s MENU", binding[0] != '\0' ? binding : "F7");
    text(432, 18, line, HEADER_TEXT);

    // Every slot's thumbnail is read again on each redraw, though three rows show; thumb_present
    // then tells thumbnail_box whether slot n's part of the buffer holds a picture.
    menu.thumbs.resize(size_t(SLOT_COUNT) * THUMB_WIDTH * THUMB_HEIGHT);
    for (int n = 0; n < SLOT_COUNT; ++n)
        menu.thumb_present[n] =
            slot_read_thumbnail(n, menu.thumbs.data() + size_t(n) * THUMB_WIDTH * THUMB_HEIGHT, THUMB_WIDTH,
                                THUMB_HEIGHT) != 0;

    // One-based number of the top row, chosen to keep the selected slot in the middle where
    // possible. With 12 slots, index 5 gives rows 05-07 with slot 06 selected; index 0 is held at
    // 01-03 and index 11 at 10-12.
    const int first = menu.slot < 1 ? 1 : (menu.slot > SLOT_COUNT - 2 ? SLOT_COUNT - 2 : menu.slot);
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", first, first + 2, SLOT_COUNT);
    text(24, 42, line, 0xFF7F8796);
    for (int r = 0; r < 3; ++r) slot_row(r, first - 1 + r);

    fill(0, 410, MENU_WIDTH, 70, BAR);
    pictograms();
    text(56, 428, "SLOT", LABEL);
    text(156, 428, "LOAD", LABEL);
    text(254, 428, "SAVE", LABEL);
    text(352, 428, "BACK", LABEL);
    text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", HEADER_TEXT);
    menu.drawn = true;
}

}  // namespace

int savestate_menu_set(int open, int slot) {
    seam_note("savestate_menu_set");   // the host frame tests follow the order of its calls
    const int s = slot <= 0 ? 0 : (slot > SLOT_COUNT - 1 ? SLOT_COUNT - 1 : slot);
    const bool o = open != 0;
    // Compared before the new values are stored, so setting the same slot again keeps the finished
    // image.
    if (o != menu.open || s != menu.slot) menu.drawn = false;
    menu.open = o;
    menu.slot = s;
    return s;
}

void savestate_menu_invalidate() { menu.drawn = false; }
bool savestate_menu_is_open() { return menu.open; }

int savestate_menu_render(const uint32_t** out_pixels, int* out_width, int* out_height) {
    const bool open = menu.open;
    // A closed menu is never painted; it stays stale until a render finds it open.
    if (open && !menu.drawn) redraw();
    if (out_pixels != nullptr) *out_pixels = open ? menu.image.data() : nullptr;
    if (out_width != nullptr) *out_width = open ? MENU_WIDTH : 0;
    if (out_height != nullptr) *out_height = open ? MENU_HEIGHT : 0;
    return open ? 1 : 0;
}

void savestate_menu_reset() {
    menu.open = false;
    menu.slot = 0;
    menu.drawn = false;
}
