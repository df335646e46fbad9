/*
 * Checks the three passes that patch guest RAM in place: glyph labels, in-place messages and
 * message separators. A pass compares the bytes at an item's address with the bytes it expects and
 * writes when they match; until then the item stays in a pending count. The tests call the passes
 * directly, or through xlate_string_hook, which runs them at intervals. Characters are stored low
 * byte first here, unlike the hook's default output.
 */
#include <gtest/gtest.h>

#include "runtime/core/code_guard.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"
#include "runtime/translate/xlate_hook.h"
#include "runtime/translate/xlate_passes.h"
#include "runtime/translate/xlate_tables.h"
#include "xlate_testlib.h"

namespace {

constexpr uint32_t LABEL = 0x80012000;
constexpr uint32_t MSG = 0x80013000;
constexpr uint32_t SEP = 0x80014000;

// The guard is reset along with the tables, since an image set by one test would otherwise still
// be compared in the next.
void load(XlateFolder& folder, const std::string& tables) {
    xlate_test_begin();
    code_guard_reset();
    folder.write("t.toml", tables);
    xlate_test_load(folder, "en");
}

std::string message(const std::string& text, const char* term, uint32_t addr = MSG) {
    // The source is the six bytes of msg_source, so a message has room for three characters. The
    // address goes out in decimal, 0x80013000 as 2147561472, which TOML reads as the same integer.
    return "[[entry]]\nsrc_hex = \"89BD82A982B5\"\nen = \"" + text + "\"\nterm = \"" + term +
           "\"\nram_addr = " + std::to_string(addr) + "\n";
}

const std::vector<uint8_t> msg_source = {0x89, 0xBD, 0x82, 0xA9, 0x82, 0xB5};

}  // namespace

TEST(XlatePasses, LabelFillsItsWidthWithFullWidthText) {
    struct Case { const char* name; const char* text; uint32_t width; std::vector<uint8_t> expect; };
    // Width counts bytes and a character takes two, so an odd last byte is left alone: 7 bytes
    // hold O, K and one padding space, and the 0xEE in the seventh survives. Hiragana has no form
    // of its own here and comes out as the full-width space 0x8140.
    const Case cases[] = {
        {"OK in 7 bytes", "OK", 7, {0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81, 0xEE}},
        {"cut to the width", "Long", 5, {0x6B, 0x82, 0x8F, 0x82, 0xEE}},
        {"full-width A and hiragana", "\xEF\xBC\xA1\xE3\x81\x82", 4, {0x60, 0x82, 0x40, 0x81}},
    };
    for (const Case& c : cases) {
        XlateFolder folder;
        load(folder, "[[glyph_label]]\naddr = " + std::to_string(LABEL) + "\nsrc_hex = \"89BD\"\nen = \"" + c.text +
                         "\"\nwidth = " + std::to_string(c.width) + "\n");
        // The 0xEE bytes after the two-byte source show how far the pass writes.
        put_bytes(LABEL, {0x89, 0xBD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        xlate_glyph_pass();
        EXPECT_EQ(get_bytes(LABEL, c.expect.size()), c.expect) << c.name;
        EXPECT_EQ(xlate_tables.glyph_pending, 0) << c.name;
        EXPECT_EQ(xlate_tables.labels[0].patched, 1) << c.name;
    }
}

TEST(XlatePasses, LabelWaitsForItsSourceBytes) {
    XlateFolder folder;
    load(folder, "[[glyph_label]]\naddr = " + std::to_string(LABEL) + "\nsrc_hex = \"89BD\"\nen = \"OK\"\nwidth = 4\n"
                 "[[glyph_label]]\naddr = 0x807FFFFE\nsrc_hex = \"89\"\nen = \"OK\"\nwidth = 4\n");   // ends past 8 MB
    // The first byte matches and the second does not; a partial match has to leave the label
    // pending.
    put_bytes(LABEL, {0x89, 0xBE});
    xlate_glyph_pass();
    EXPECT_EQ(get_bytes(LABEL, 2), (std::vector<uint8_t>{0x89, 0xBE}));
    EXPECT_EQ(xlate_tables.glyph_pending, 2);
    put_bytes(LABEL, {0x89, 0xBD});
    xlate_glyph_pass();
    EXPECT_EQ(get_bytes(LABEL, 4), (std::vector<uint8_t>{0x6E, 0x82, 0x6A, 0x82}));
    // The count goes from 2 to 1 and no lower, because the label that runs past the end of RAM is
    // not written.
    EXPECT_EQ(xlate_tables.glyph_pending, 1);
    put_bytes(LABEL, {0x89, 0xBD});   // written once: not touched again until the next load
    xlate_glyph_pass();
    EXPECT_EQ(get_bytes(LABEL, 2), (std::vector<uint8_t>{0x89, 0xBD}));
}

TEST(XlatePasses, InPlaceMessages) {
    struct Case { const char* name; std::string text; const char* term; std::vector<uint8_t> expect; };
    // Six source bytes hold three characters, so D is cut from ABCD. The terminator goes after the
    // full source length, not after a shorter text. With none there is neither padding nor
    // terminator, so old bytes remain behind A. A line feed becomes 0xFE 0xFF even with nul, where
    // the hook would drop it.
    const Case cases[] = {
        {"nul", "ABCD", "nul", {0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x00, 0xEE}},
        {"none", "ABCD", "none", {0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0xEE, 0xEE}},
        {"ffff pads with full-width spaces", "A", "ffff", {0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF}},
        {"none does not pad", "A", "none", {0x60, 0x82, 0x82, 0xA9, 0x82, 0xB5, 0xEE, 0xEE}},
        {"control codes", "\\r\\f\\n", "nul", {0x10, 0xFC, 0x30, 0xFC, 0xFE, 0xFF, 0x00, 0xEE}},
    };
    for (const Case& c : cases) {
        XlateFolder folder;
        load(folder, message(c.text, c.term));
        put_bytes(MSG, msg_source);
        // Marks the two bytes past the source: nul replaces one of them, ffff both, none neither.
        put_bytes(MSG + 6, {0xEE, 0xEE});
        xlate_inplace_pass();
        EXPECT_EQ(get_bytes(MSG, 8), c.expect) << c.name;
        EXPECT_EQ(xlate_tables.msg_inplace_pending, 0) << c.name;
    }
}

TEST(XlatePasses, InPlaceMessageWaitsAndATooLongFirstCharacterIsDropped) {
    XlateFolder folder;
    // Both messages sit at MSG. The one-byte source matches at once but has no room for a two-byte
    // character, so it is marked patched with nothing written, and the count drops from 2 to 1.
    load(folder, "[[entry]]\nsrc_hex = \"89\"\nen = \"A\"\nram_addr = " + std::to_string(MSG) + "\n" + message("AB", "nul"));
    put_bytes(MSG, {0x89, 0xBD, 0x00});
    xlate_inplace_pass();
    EXPECT_EQ(xlate_tables.msg_inplace_pending, 1) << "the second message's bytes are not there yet";
    EXPECT_EQ(get_bytes(MSG, 3), (std::vector<uint8_t>{0x89, 0xBD, 0x00})) << "a one-byte source cannot hold a character";
    EXPECT_EQ(xlate_tables.messages[0].patched, 1);
    put_bytes(MSG, msg_source);
    xlate_inplace_pass();
    // Two characters leave one pair of the six bytes over, and nul fills it with a full-width
    // space before its 0x00.
    EXPECT_EQ(get_bytes(MSG, 7), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x40, 0x81, 0x00}));
    EXPECT_EQ(xlate_tables.msg_inplace_pending, 0);
}

TEST(XlatePasses, SeparatorsOnceTheirBytesMatch) {
    XlateFolder folder;
    load(folder, "[[entry]]\nsrc_hex = \"8282\"\nen = \"x\"\n[[msg_sep]]\naddr = " + std::to_string(SEP) +
                     "\n[[msg_sep]]\naddr = 0x807FFFFF\n");
    // The pass looks for a full-width space, 0x40 0x81 low byte first. This near miss in the
    // second byte must not be overwritten.
    put_bytes(SEP, {0x40, 0x80});
    xlate_apply_msg_separators(guest_ram_base());
    EXPECT_EQ(get_bytes(SEP, 2), (std::vector<uint8_t>{0x40, 0x80}));
    EXPECT_EQ(xlate_tables.separator_pending, 2);
    put_bytes(SEP, {0x40, 0x81});
    xlate_apply_msg_separators(guest_ram_base());
    EXPECT_EQ(get_bytes(SEP, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(xlate_tables.separator_pending, 1) << "the one whose second byte is past 8 MB never applies";
}

TEST(XlatePasses, TheHookRunsThePassesEvery512Calls) {
    XlateFolder folder;
    load(folder, "[[msg_sep]]\naddr = " + std::to_string(SEP) + "\n");
    CpuContext cpu{};
    cpu.gpr[29] = 0x801FFF00;
    xlate_string_hook(&cpu, 0x80040000);   // call 1 runs the passes: nothing to write yet
    EXPECT_EQ(xlate_tables.separator_pending, 1);
    put_bytes(SEP, {0x40, 0x81});
    // Calls 2 to 512 must not run the passes although the bytes already match; the next run is
    // call 1 + 512. The argument registers are zero, so the passes do not depend on a string being
    // found.
    for (int i = 2; i <= 512; ++i) xlate_string_hook(&cpu, 0x80040000);
    EXPECT_EQ(get_bytes(SEP, 2), (std::vector<uint8_t>{0x40, 0x81}));
    xlate_string_hook(&cpu, 0x80040000);   // call 513
    EXPECT_EQ(get_bytes(SEP, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(xlate_tables.separator_pending, 0);
}

TEST(XlatePasses, EveryWriteIsReportedToTheTextGuard) {
    // The game's text image covers all three items; after each pass RAM equals the image again.
    XlateFolder folder;
    load(folder, "[[glyph_label]]\naddr = " + std::to_string(LABEL) + "\nsrc_hex = \"89BD\"\nen = \"OK\"\nwidth = 4\n" +
                     message("A", "ffff") + "[[msg_sep]]\naddr = " + std::to_string(SEP) + "\n");
    put_bytes(LABEL, {0x89, 0xBD});
    put_bytes(MSG, msg_source);
    put_bytes(SEP, {0x40, 0x81});
    // Offsets 0x12000 to 0x14FFF cover LABEL, MSG and SEP. The image is set once the source bytes
    // are in place, so it starts out equal to RAM and a later difference comes from a later write.
    text_guard_set_image(0x12000, guest_ram + 0x12000, 0x3000);
    xlate_glyph_pass();
    xlate_inplace_pass();
    xlate_apply_msg_separators(guest_ram_base());
    EXPECT_EQ(get_bytes(SEP, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    text_modified_rescan();
    EXPECT_EQ(text_modified_bitmap_word(0), 0u) << "the image follows every patch";

    // Control: a write the guard is not told about shows as modified text.
    guest_ram[0x12800] ^= 1;
    text_modified_rescan();
    EXPECT_NE(text_modified_bitmap_word(0), 0u);
    code_guard_reset();
}
