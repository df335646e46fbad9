// The save-state menu image, checked pixel by pixel: the visible rows follow the selection,
// texts land where they belong in their colours, empty slots show their boxes, and text is
// clipped at the image's edge.
#include "runtime/savestate/savestate_menu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "runtime/savestate/menu_font.h"
#include "runtime/savestate/rewind.h"
#include "runtime/savestate/slot_files.h"

namespace {

// Colours are 32-bit words with alpha in the top byte, then red, green and blue.
constexpr uint32_t ACCENT = 0xFFFFD24D;

// Needs an open menu, since a closed one returns 0 and a null image. The returned pixels are
// borrowed from the menu and must not be freed.
const uint32_t* render() {
    const uint32_t* p = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(savestate_menu_render(&p, &w, &h), 1);
    EXPECT_EQ(w, MENU_WIDTH);
    EXPECT_EQ(h, MENU_HEIGHT);
    return p;
}

uint32_t at(const uint32_t* img, int x, int y) { return img[size_t(y) * MENU_WIDTH + size_t(x)]; }

// The text's box in the image holds exactly the glyph pixels of text in colour.
std::string text_mismatch(const uint32_t* img, int x, int y, const std::string& text, uint32_t colour) {
    // The reference is drawn with the menu's own font routine, using 1 on a background of 0. The
    // comparison goes both ways: a glyph pixel without the colour fails, and so does a background
    // pixel that has it. Columns past the right edge are skipped, but rows are not, so y + 7 must
    // be inside the image. An empty result means a match.
    const int w = int(text.size()) * 8;
    std::vector<uint32_t> ref(size_t(w) * 8, 0);
    menu_draw_text(ref.data(), w, 8, 0, 0, text.c_str(), 1, 1);
    for (int dy = 0; dy < 8; ++dy)
        for (int dx = 0; dx < w && x + dx < MENU_WIDTH; ++dx) {
            const bool want = ref[size_t(dy) * w + dx] == 1;
            if ((at(img, x + dx, y + dy) == colour) != want) {
                char msg[96];
                std::snprintf(msg, sizeof msg, "\"%s\" differs at %d,%d", text.c_str(), x + dx, y + dy);
                return msg;
            }
        }
    return "";
}

class SavestateMenu : public testing::Test {
protected:
    void SetUp() override {
        // Menu and slots are global, so they are cleared before the slots are pointed at this
        // test's own temporary directory.
        savestate_menu_reset();
        savestate_slots_reset();
        testing::internal::CaptureStdout();
        savestate_configure(dir.path().string().c_str(), 1, 0x80010000, "scph1001", 0);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        savestate_menu_reset();
        savestate_slots_reset();
    }
    static std::string slot_file(int slot, const char* ext) {
        char path[SLOT_PATH_MAX];
        slot_pst_path(slot, path, sizeof path);
        std::string p = path;
        // The slot path ends in "pst", so replacing its last three characters gives the sibling
        // file with another extension.
        return p.substr(0, p.size() - 3) + ext;
    }
    ScopedTempDir dir;
};

TEST_F(SavestateMenu, TheVisibleRowsFollowTheSelection) {
    struct Case {
        int slot, first_row_slot, selected_row;
        const char* counter;
    };
    // Three of the twelve slots are visible, with the selected one in the middle where possible.
    // Slot 5 starts the list at 4 and sits in row 1. Slot 11 would start it at 10, but 9 is the
    // last start that fills three rows, so it sits in row 2. The counter is one-based, hence
    // "05-07" for slots 4 to 6.
    const Case cases[] = {{0, 0, 0, "01-03 / 12"}, {5, 4, 1, "05-07 / 12"}, {11, 9, 2, "10-12 / 12"}};
    for (const Case& c : cases) {
        EXPECT_EQ(savestate_menu_set(1, c.slot), c.slot);
        const uint32_t* img = render();
        EXPECT_EQ(text_mismatch(img, 24, 42, c.counter, 0xFF7F8796), "") << c.slot;
        for (int r = 0; r < 3; ++r) {
            // Rows are 114 pixels apart, so the label of the third is at 76 + 228 = 304.
            const int h = 114 * r;
            const bool sel = r == c.selected_row;
            char label[16];
            std::snprintf(label, sizeof label, "SLOT %02d", c.first_row_slot + r + 1);
            EXPECT_EQ(text_mismatch(img, 46, 76 + h, label, sel ? ACCENT : 0xFFE2E5EB), "") << c.slot;
            EXPECT_EQ(at(img, 28, 58 + h), sel ? ACCENT : 0xFF303746) << "outline, slot " << c.slot << " row " << r;
            EXPECT_EQ(at(img, 30, 60 + h), sel ? 0xFF2B2830 : 0xFF191D27) << "fill, slot " << c.slot << " row " << r;
            // Both outcomes are tested at once: the word must be there in the selected row and
            // must be absent from the other two.
            EXPECT_EQ(text_mismatch(img, 524, 140 + h, "SELECT", ACCENT) == "", sel) << c.slot << " row " << r;
        }
    }
}

TEST_F(SavestateMenu, TheSlotIsClampedAndOnlyAChangeRedraws) {
    EXPECT_EQ(savestate_menu_set(1, 15), 11);
    EXPECT_EQ(savestate_menu_set(1, -2), 0);
    EXPECT_EQ(savestate_overlay_menu_open(), 1);
    const uint32_t* img = render();
    EXPECT_EQ(text_mismatch(img, 24, 42, "01-03 / 12", 0xFF7F8796), "");
    // A .pst appearing shows only after an invalidate.
    std::ofstream(slot_file(0, "pst")) << "x";
    // The image was already drawn before the file appeared, so it still says NEW SLOT. Checking
    // the disk for each frame is not what render does; it needs the invalidate below.
    EXPECT_EQ(text_mismatch(render(), 306, 100, "NEW SLOT", 0xFFFFFFFF), "");
    savestate_menu_invalidate();
    EXPECT_NE(text_mismatch(render(), 306, 100, "NEW SLOT", 0xFFFFFFFF), "");
    savestate_menu_set(0, 0);
    EXPECT_EQ(savestate_overlay_menu_open(), 0);
    // The outputs start with non-null and non-zero values, so the checks show that a closed menu
    // clears them.
    const uint32_t* p = img;
    int w = 1, h = 1;
    EXPECT_EQ(savestate_menu_render(&p, &w, &h), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w + h, 0);
    EXPECT_EQ(savestate_menu_render(nullptr, nullptr, nullptr), 0);
}

TEST_F(SavestateMenu, EmptySlotsShowTheirBoxesAndThumbnailsFillThem) {
    // Slot 1 (row 1): a .pst but no thumbnail. Slot 2 (row 2): a thumbnail of one colour.
    std::ofstream(slot_file(1, "pst")) << "x";
    {
        std::ofstream t(slot_file(2, "thumb"), std::ios::binary);
        // A thumbnail file is three 32-bit words, the magic, width and height, followed by the
        // pixels as 32-bit words.
        const uint32_t head[3] = {THUMB_MAGIC, THUMB_WIDTH, THUMB_HEIGHT};
        t.write(reinterpret_cast<const char*>(head), sizeof head);
        // The alpha byte is zero in the file while the checks below expect 0xFF, so the menu has
        // to set it. The single red pixel marks the top-left corner and would expose a shifted or
        // flipped picture.
        std::vector<uint32_t> px(THUMB_WIDTH * THUMB_HEIGHT, 0x00336699);
        px[0] = 0x00FF0000;
        t.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 4));
    }
    savestate_menu_set(1, 0);
    const uint32_t* img = render();
    // Row 0: no files at all.
    EXPECT_EQ(text_mismatch(img, 197, 104, "NEW", 0xFF707887), "");
    EXPECT_EQ(at(img, 146, 61), 0xFF3A4352u);
    EXPECT_EQ(at(img, 150, 65), 0xFF242A35u);
    EXPECT_EQ(text_mismatch(img, 306, 100, "NEW SLOT", 0xFFFFFFFF), "");
    // Row 1: the NEW box, but a time instead of NEW SLOT.
    EXPECT_EQ(text_mismatch(img, 197, 104 + 114, "NEW", 0xFF707887), "");
    // Row 1 is checked in the colour of an unselected row's text, the same one the date is
    // expected in.
    EXPECT_NE(text_mismatch(img, 306, 100 + 114, "NEW SLOT", 0xFFB2B8C2), "");
    int64_t when = 0;
    ASSERT_EQ(slot_mtime(1, &when), 1);
    const std::time_t t = std::time_t(when);
    char date[32];
    // The menu shows local time, so the expected text goes through localtime too and does not
    // depend on the machine's time zone.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&t));
    EXPECT_EQ(text_mismatch(img, 306, 100 + 114, date, 0xFFB2B8C2), "");
    // Row 2: the thumbnail scaled into the box, opaque.
    EXPECT_EQ(at(img, 146, 61 + 228), 0xFFFF0000u);
    EXPECT_EQ(at(img, 146 + 135, 61 + 228 + 101), 0xFF336699u);
    EXPECT_EQ(text_mismatch(img, 197, 104 + 228, "NEW", 0xFF707887) == "", false);
}

TEST_F(SavestateMenu, TheHeaderNamesF7WithNoHotkeyBound) {
    savestate_menu_set(1, 3);
    const uint32_t* img = render();
    EXPECT_EQ(text_mismatch(img, 432, 18, "F7 MENU", 0xFFB8BDC8), "");
    EXPECT_EQ(at(img, 5, 5), 0xFF171B25u);
    EXPECT_EQ(at(img, 5, 50), 0xFF0F1118u);
    EXPECT_EQ(at(img, 5, 470), 0xFF171B25u);
    EXPECT_EQ(text_mismatch(img, 156, 428, "LOAD", 0xFFE2E5EB), "");
    EXPECT_EQ(text_mismatch(img, 32, 454, "KEYS: ARROWS SLOT", 0xFFB8BDC8), "");
}

TEST(MenuFont, TextIsClippedAtTheEdgeAndOddCodesDrawAsQuestionMarks) {
    std::vector<uint32_t> img(640 * 8, 0);
    // A glyph is 8 pixels wide, so at x = 636 four columns fit in the 640. In this flat buffer an
    // unclipped column would land in the next row, and in the last row it would run past the end.
    menu_draw_text(img.data(), 640, 8, 636, 0, "W", 7, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Bit 0 of a font row is its leftmost pixel.
            const bool glyph = (MENU_FONT['W'][y] >> x & 1) != 0;
            if (636 + x < 640) {
                EXPECT_EQ(img[size_t(y) * 640 + 636 + x] == 7, glyph) << x << "," << y;
            }
        }
    std::vector<uint32_t> a(32 * 16, 0), b(32 * 16, 0);
    // Lower-case letters are drawn as capitals, and a code without a glyph, here the brace, as a
    // question mark. At scale 2 two characters fill the 32 by 16 image exactly.
    menu_draw_text(a.data(), 32, 16, 0, 0, "a{", 1, 2);
    menu_draw_text(b.data(), 32, 16, 0, 0, "A?", 1, 2);
    EXPECT_EQ(a, b);
    menu_draw_text(a.data(), 32, 16, -4, -4, "XYZW", 2, 2);   // partly above and left: no fault
}

}  // namespace
