/*
 * Checks how the loader turns a folder of TOML files into the process-wide xlate_tables, together
 * with the helpers for hex text and keys. A test writes files into an XlateFolder, loads them for
 * a language, and compares the line printed to stderr, the table contents and the xlate_apply
 * switch. PSX_LANG and PSX_XLATE_CAPTURE also steer the loader, so they are set after
 * xlate_test_begin and before the load, and unset afterwards to keep them from later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/translate/xlate_setup.h"
#include "runtime/translate/xlate_tables.h"
#include "xlate_testlib.h"

namespace {

// The tests compare the whole line, so a change to the loader's wording or counts has to be made
// here too. Separators are loaded but have no count in it.
std::string line(size_t entries, size_t labels, size_t patches, size_t msgs, size_t files, const std::string& dir,
                 const std::string& lang, bool apply) {
    return "[xlate] loaded " + std::to_string(entries) + " entries + " + std::to_string(labels) + " glyph-labels + " +
           std::to_string(patches) + " vram-patches + " + std::to_string(msgs) + " msg-inplace from " +
           std::to_string(files) + " file(s) in " + dir + " (lang=" + lang + " apply=" + (apply ? "on" : "off") + ")\n";
}

// The result points into xlate_tables, so it must not be kept across another load. It is null when
// the source has no entry.
const TranslationEntry* entry_for(const std::vector<uint8_t>& source) {
    auto it = xlate_tables.entries.find(xlate_key(source.data(), source.size()));
    return it == xlate_tables.entries.end() ? nullptr : &it->second;
}

std::string pixels_hex(int n, uint8_t seed) {
    std::vector<uint8_t> b;
    // A pixel is two bytes, low byte first: seed 1 starts with 0x01 0x7C, the unit 0x7C01. The low
    // byte would wrap after 255, which the at most 25 pixels used here do not reach.
    for (int i = 0; i < n; ++i) b.insert(b.end(), {uint8_t(seed + i), 0x7C});
    return hex_of(b);
}

std::string patch_table(int x, int y, int w, int h, int src_pixels) {
    // The source starts from seed 1 and the replacement from 9, so the two differ at every pixel.
    return "[[vram_patch]]\nx = " + std::to_string(x) + "\ny = " + std::to_string(y) + "\nw = " + std::to_string(w) +
           "\nh = " + std::to_string(h) + "\nsrc_hex = \"" + pixels_hex(src_pixels, 1) + "\"\nen_hex = \"" +
           pixels_hex(w * h, 9) + "\"\n";
}

}  // namespace

TEST(XlateTables, LoaderLinePerEdgeCase) {
    struct Case {
        const char* name;
        const char* psx_lang;                                        // null: unset
        const char* language;                                        // passed to xlate_init
        std::vector<std::pair<std::string, std::string>> files;      // name, text
        size_t entries, labels, patches, msgs, nfiles;
        const char* lang;
        bool apply;
    };
    // For es the first entry uses its es text, the second falls back to en, and the third has
    // neither and is left out, which makes 2. For en the count is the same, as fr is no fallback.
    const std::string three = "[[entry]]\nsrc_hex = \"8282\"\nes = \"hola\"\nen = \"hi\"\n"
                              "[[entry]]\nsrc_hex = \"8283\"\nen = \"only\"\n"
                              "[[entry]]\nsrc_hex = \"8284\"\nfr = \"rien\"\n";
    // A blank or a 0x prefix makes the whole source decode to nothing, and the entry is dropped.
    // Three digits still give one byte, so one of the three entries loads.
    const std::string hex = "[[entry]]\nsrc_hex = \"82 82\"\nen = \"blank\"\n"
                            "[[entry]]\nsrc_hex = \"0x8282\"\nen = \"prefix\"\n"
                            "[[entry]]\nsrc_hex = \"828\"\nen = \"odd\"\n";
    // The right edge may reach 1024: 1000 + 24 fits and 1000 + 25 does not. The last patch has
    // three source bytes, which do not make whole 16-bit units, so one patch is left.
    const std::string patches = patch_table(1000, 0, 24, 1, 24) + patch_table(1000, 0, 25, 1, 25) +
                                "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"010203\"\nen_hex = \"0102\"\n";
    const std::string one = "[[entry]]\nsrc_hex = \"8282\"\nen = \"hi\"\n"
                            "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"8282\"\nen = \"OK\"\n"
                            "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n";
    // One source in two files counts as 2, since the line counts entries read and not distinct
    // keys. With jp and off the entries still load, but labels and patches are left out and apply
    // stays off. A name ending in upper-case .TOML is not picked up.
    const Case cases[] = {
        {"es with es and en, en only, neither", "es", "en", {{"a.toml", three}}, 2, 0, 0, 0, 1, "es", true},
        {"en only", nullptr, "en", {{"a.toml", three}}, 2, 0, 0, 0, 1, "en", true},
        {"blank, prefix, three digits", nullptr, "en", {{"a.toml", hex}}, 1, 0, 0, 0, 1, "en", true},
        {"same source in two files", nullptr, "en",
         {{"b.toml", "[[entry]]\nsrc_hex = \"8282\"\nen = \"second\"\n"},
          {"a.toml", "[[entry]]\nsrc_hex = \"8282\"\nen = \"first\"\n"}},
         2, 0, 0, 0, 2, "en", true},
        {"patch bounds and odd bytes", nullptr, "en", {{"p.toml", patches}}, 0, 0, 1, 0, 1, "en", true},
        {"jp", nullptr, "jp", {{"a.toml", one}}, 1, 0, 0, 0, 1, "jp", false},
        {"off", nullptr, "off", {{"a.toml", one}}, 1, 0, 0, 0, 1, "off", false},
        {"other files only", nullptr, "en",
         {{"a.txt", one}, {"b.toml.bak", one}, {"c.TOML", one}}, 0, 0, 0, 0, 0, "en", false},
        {"broken files are skipped and not counted", nullptr, "en",
         {{"bad.toml", "[[entry]\nsrc_hex ="}, {"utf.toml", "x = \"\xC3\"\n"}, {"ok.toml", one}},
         1, 1, 1, 0, 1, "en", true},
    };
    for (const Case& c : cases) {
        xlate_test_begin();
        // Has to follow xlate_test_begin, on which the cases with a null psx_lang rely to clear
        // the value of an earlier case. The variable takes priority over the language passed in:
        // es wins over en in the first case.
        if (c.psx_lang) setenv("PSX_LANG", c.psx_lang, 1);
        XlateFolder folder;
        for (const auto& f : c.files) folder.write(f.first, f.second);
        std::filesystem::create_directory(folder.base.path() / "translations" / "d.toml");   // a folder, not a file
        const std::string out = xlate_test_load(folder, c.language);
        EXPECT_EQ(out, line(c.entries, c.labels, c.patches, c.msgs, c.nfiles, folder.dir(), c.lang, c.apply)) << c.name;
        EXPECT_EQ(xlate_apply.load(), c.apply) << c.name;
    }
    unsetenv("PSX_LANG");
}

TEST(XlateTables, TextsChosenPerLanguageAndTheLaterFileWins) {
    xlate_test_begin();
    setenv("PSX_LANG", "es", 1);
    XlateFolder folder;
    // The test needs this file to be read before b.toml, whose text for 8285 then wins. FFFF shows
    // that a terminator name may be in upper case, and a term that is a number does not keep its
    // entry from loading.
    folder.write("a.toml", "[[entry]]\nsrc_hex = \"8282\"\nes = \"hola\"\nen = \"hi\"\n"
                           "[[entry]]\nsrc_hex = \"8283\"\nen = \"only\"\nterm = \"FFFF\"\n"
                           "[[entry]]\nsrc_hex = \"8284\"\nfr = \"rien\"\n"
                           "[[entry]]\nsrc_hex = \"828\"\nen = \"odd\"\nterm = \"none\"\n"
                           "[[entry]]\nsrc_hex = \"8285\"\nen = \"msg\"\nram_addr = 0x80012340\nterm = 7\n");
    folder.write("b.toml", "[[entry]]\nsrc_hex = \"8285\"\nen = \"later\"\n");
    xlate_test_load(folder, "en");
    unsetenv("PSX_LANG");
    ASSERT_NE(entry_for({0x82, 0x82}), nullptr);
    EXPECT_EQ(entry_for({0x82, 0x82})->text, "hola");
    EXPECT_EQ(entry_for({0x82, 0x83})->text, "only");
    EXPECT_EQ(entry_for({0x82, 0x83})->term, TERM_FFFF);
    EXPECT_EQ(entry_for({0x82, 0x84}), nullptr);
    ASSERT_NE(entry_for({0x82}), nullptr) << "three hex digits decode to one byte";
    EXPECT_EQ(entry_for({0x82})->term, TERM_NONE);
    EXPECT_EQ(entry_for({0x82, 0x85})->text, "later");
    // The winning entry names no terminator and gets TERM_NUL.
    EXPECT_EQ(entry_for({0x82, 0x85})->term, TERM_NUL);
    // Messages are a list and not keyed by source, so the entry in b.toml, which has no ram_addr,
    // neither replaces this one nor adds another.
    ASSERT_EQ(xlate_tables.messages.size(), 1u);   // the in-place message of the earlier file stays
    EXPECT_EQ(xlate_tables.messages[0].ram_addr, 0x80012340u);
    EXPECT_EQ(xlate_tables.messages[0].text, "msg");
    EXPECT_EQ(xlate_tables.msg_inplace_pending, 1);
}

TEST(XlateTables, LabelsPatchesAndSeparatorsAreChecked) {
    xlate_test_begin();
    XlateFolder folder;
    // Two of the six labels pass. The others fail on a width below the source length (3 against
    // 4), a zero address, an address given as text and a missing text. 0x180010040 is cut to its
    // low 32 bits, 0x80010040. One of the four patches passes; the others have no replacement, a
    // negative x, or a bottom edge of 511 + 2 = 513, past 512.
    folder.write("a.toml",
                 "entry = 5\n"   // a top-level key of another type than an array
                 "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"82828282\"\nen = \"OK\"\nwidth = 7\n"
                 "[[glyph_label]]\naddr = 0x80010010\nsrc_hex = \"82828282\"\nen = \"narrow\"\nwidth = 3\n"
                 "[[glyph_label]]\naddr = 0\nsrc_hex = \"8282\"\nen = \"no address\"\n"
                 "[[glyph_label]]\naddr = \"0x80010020\"\nsrc_hex = \"8282\"\nen = \"address is text\"\n"
                 "[[glyph_label]]\naddr = 0x80010030\nsrc_hex = \"8282\"\n"
                 "[[glyph_label]]\naddr = 0x180010040\nsrc_hex = \"8282\"\nen = \"low 32 bits\"\n"
                 "[[msg_sep]]\naddr = 0x80011000\n[[msg_sep]]\naddr = 0\n[[msg_sep]]\nother = 1\n"
                 "[[vram_patch]]\nx = 4\ny = 8\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n"
                 "es_hex = \"05000600\"\n"
                 "[[vram_patch]]\nx = 4\ny = 8\nw = 2\nh = 1\nsrc_hex = \"01000200\"\n"
                 "[[vram_patch]]\nx = -1\ny = 8\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n"
                 "[[vram_patch]]\nx = 4\ny = 511\nw = 1\nh = 2\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n");
    const std::string out = xlate_test_load(folder, "es");
    EXPECT_EQ(out, line(0, 2, 1, 0, 1, folder.dir(), "es", true));
    ASSERT_EQ(xlate_tables.labels.size(), 2u);
    EXPECT_EQ(xlate_tables.labels[0].addr, 0x80010000u);
    EXPECT_EQ(xlate_tables.labels[0].width, 7u);
    EXPECT_EQ(xlate_tables.labels[1].addr, 0x80010040u);
    EXPECT_EQ(xlate_tables.labels[1].width, 2u) << "the source length";
    ASSERT_EQ(xlate_tables.separators.size(), 1u);
    EXPECT_EQ(xlate_tables.separators[0].addr, 0x80011000u);
    ASSERT_EQ(xlate_tables.vram_patches.size(), 1u);
    // The bytes 01 00 02 00 are read as 16-bit units, low byte first, which gives 1 and 2.
    EXPECT_EQ(xlate_tables.vram_patches[0].expected, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(xlate_tables.vram_patches[0].replacement, (std::vector<uint16_t>{5, 6})) << "es_hex before en_hex";
    EXPECT_EQ(xlate_vram_patch_count.load(), 1);
    // The pending counts start at the number of items loaded; the patch passes bring them down as
    // items are dealt with.
    EXPECT_EQ(xlate_tables.glyph_pending, 2);
    EXPECT_EQ(xlate_tables.separator_pending, 1);
}

TEST(XlateTables, LanguageSwitchesReloadOnlyOnChange) {
    xlate_test_begin();
    XlateFolder folder;
    folder.write("a.toml", "[[entry]]\nsrc_hex = \"8282\"\nen = \"hi\"\nes = \"hola\"\n");
    EXPECT_EQ(xlate_test_load(folder, ""), line(1, 0, 0, 0, 1, folder.dir(), "en", true)) << "empty keeps en";

    testing::internal::CaptureStderr();
    xlate_set_language("en");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "unchanged: no reload";

    testing::internal::CaptureStderr();
    // An empty language kept en at the first load, but here it counts as a change: the tables are
    // reloaded, the line shows no language and apply goes off.
    xlate_set_language("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line(1, 0, 0, 0, 1, folder.dir(), "", false));

    setenv("PSX_LANG", "es", 1);
    testing::internal::CaptureStderr();
    // The change to jp triggers the reload, and PSX_LANG then overrides jp, so the line shows es.
    // No folder is passed, so the loader has to remember the one from the first load.
    xlate_set_language("jp");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line(1, 0, 0, 0, 1, folder.dir(), "es", true));
    EXPECT_EQ(entry_for({0x82, 0x82})->text, "hola");
    unsetenv("PSX_LANG");

    // A missing folder: nothing printed, patching off.
    xlate_test_begin();
    testing::internal::CaptureStderr();
    xlate_init((folder.base.path() / "nowhere").string(), "en");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(xlate_apply.load());
}

TEST(XlateTables, CaptureSwitchFromTheEnvironment) {
    struct Case { const char* value; bool before, after; };
    // The values 1 and 10 switch capture on and 0 switches it off. Anything else tried here leaves
    // the switch as it was, which is why yes is tested from both states.
    const Case cases[] = {{"1", false, true}, {"10", false, true}, {"0", true, false}, {"yes", true, true},
                          {"yes", false, false}, {"", true, true}};
    for (const Case& c : cases) {
        xlate_test_begin();
        xlate_capture.store(c.before);
        setenv("PSX_XLATE_CAPTURE", c.value, 1);
        xlate_init("", "en");
        EXPECT_EQ(xlate_capture.load(), c.after) << c.value << " from " << c.before;
    }
    unsetenv("PSX_XLATE_CAPTURE");
}

TEST(XlateTables, HexDecoding) {
    struct Case { const char* text; std::vector<uint8_t> bytes; };
    // Digits are read in pairs and an odd last character is dropped unread, so 82- gives 0x82. A
    // bad digit inside a pair discards the whole result and not just the rest: 82g2 gives nothing,
    // although its first pair is valid.
    const Case cases[] = {
        {"", {}}, {"8", {}}, {"82", {0x82}}, {"828", {0x82}}, {"aBcD", {0xAB, 0xCD}},
        {"82 82", {}}, {"0x8282", {}}, {"82g2", {}}, {"82-", {0x82}},
    };
    for (const Case& c : cases) EXPECT_EQ(xlate_hex_decode(c.text), c.bytes) << c.text;
    // Low byte first, so 01 02 becomes 0x0201. An odd number of bytes yields no units at all
    // instead of a shortened list.
    EXPECT_EQ(xlate_hex_to_units("01020304"), (std::vector<uint16_t>{0x0201, 0x0403}));
    EXPECT_TRUE(xlate_hex_to_units("010203").empty());
    EXPECT_TRUE(xlate_hex_to_units("").empty());
}

TEST(XlateTables, KeyIsFnv1aFromItsOwnBasis) {
    // With no bytes to mix in, the result is the starting basis itself, and the null pointer must
    // not be read. The basis differs from the standard 64-bit one, 0xCBF29CE484222325, so a stock
    // FNV-1a routine would give different keys.
    EXPECT_EQ(xlate_key(nullptr, 0), 0x14650FB0739D0383ull);
    const uint8_t a[] = {0x61};
    EXPECT_EQ(xlate_key(a, 1), 0x44BD8AD473CD9906ull);
    // Bytes above 0x7F have to be mixed in as unsigned values; sign extension would change the
    // key.
    const uint8_t hi[] = {0x82, 0xA0, 0x82, 0xA2};
    EXPECT_EQ(xlate_key(hi, 4), 0x8BD53861AFCF9309ull);
}
