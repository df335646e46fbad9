/*
 * Checks the functions that turn setting text into numbers: resolution names, TOML numbers, aspect
 * ratios and pad modes. The resolution and aspect tests walk tables and seed the outputs with a
 * value that no case expects, so a refused text must also leave the caller's variable alone. The
 * pad-mode parser reports no failure; it hands back the caller's fallback.
 */
#include "runtime/config/setting_parsers.h"

#include <gtest/gtest.h>
#include <string>
#include "config_testlib.h"

TEST(ResolutionNameToLines, PresetsAndPlainLineCounts) {
    struct Case { const char* text; bool ok; int32_t value; };
    // Plain digits run from 2 to 8640 and may have leading zeros, so "0720" gives 720. The digit
    // "1" is refused although "native" yields 1. Blanks and signs are not skipped.
    static const Case cases[] = {
        {"native", true, 1}, {"NATIVE", true, 1}, {"720p", true, 720}, {"1080P", true, 1080},
        {"1440p", true, 1440}, {"4K", true, 2160}, {"5k", true, 2880}, {"8K", true, 4320},
        {"display", true, -1}, {"Display", true, -1},
        {"Match display", false, 0}, {"720p ", false, 0}, {"2", true, 2}, {"1", false, 0}, {"0", false, 0},
        {"0720", true, 720}, {"8640", true, 8640}, {"8641", false, 0}, {"99999", false, 0},
        {"720px", false, 0}, {"+720", false, 0}, {" 720", false, 0}, {"", false, 0},
    };
    for (const Case& c : cases) {
        int32_t out = 12345;
        EXPECT_EQ(resolution_name_to_lines(c.text, out), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(out, c.ok ? c.value : 12345) << "'" << c.text << "'";
    }
    int32_t out = 7;
    EXPECT_FALSE(resolution_name_to_lines(nullptr, out));
    EXPECT_EQ(out, 7);
}

TEST(ResolutionPresets, TableInFileOrder) {
    ASSERT_EQ(std::size(kResolutionPresets), 8u);
    EXPECT_STREQ(kResolutionPresets[0].key, "native");
    EXPECT_STREQ(kResolutionPresets[4].label, "4K");
    EXPECT_STREQ(kResolutionPresets[7].label, "Match display");
    EXPECT_EQ(kResolutionPresets[7].value, -1);
}

TEST(TomlNumberAsDouble, IntegersConvertOtherTypesThrow) {
    // big is 2^53 + 1, which a double cannot hold; the tie rounds to the even neighbour, 2^53.
    const toml::value t = parse_toml_text("i = 3\nf = 0.25\ns = \"x\"\nbig = 9007199254740993\n");
    EXPECT_EQ(toml_number_as_double(t, "i"), 3.0);
    EXPECT_EQ(toml_number_as_double(t, "f"), 0.25);
    EXPECT_EQ(toml_number_as_double(t, "big"), 9007199254740992.0);  // nearest double
    try {
        toml_number_as_double(t, "s");
        ADD_FAILURE() << "string accepted";
    } catch (const toml::type_error& e) {
        // rfind with position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(std::string(e.what()).rfind("toml::value::as_floating(): ", 0), 0u) << e.what();
    }
    EXPECT_THROW(toml_number_as_double(t, "missing"), std::out_of_range);
}

TEST(AspectRatioParse, RangeFrom4by3To32by9) {
    struct Case { const char* text; bool ok; int w, h; };
    // The bounds are inclusive: 4:3 passes but 5:4 (1.25) is too narrow, and 32:9 passes but 33:9
    // is too wide. 100:50 is 2.0, inside that range, yet refused, so the ratio is not the sole
    // limit. A leading blank or plus is accepted, trailing text is not.
    static const Case cases[] = {
        {"16:9", true, 16, 9}, {"4:3", true, 4, 3}, {"32:9", true, 32, 9}, {"21:9", true, 21, 9},
        {" 16:9", true, 16, 9}, {"+16:+9", true, 16, 9},
        {"5:4", false, 0, 0}, {"33:9", false, 0, 0}, {"16:", false, 0, 0}, {":9", false, 0, 0},
        {"169", false, 0, 0}, {"16:9x", false, 0, 0}, {"16:9 ", false, 0, 0}, {"100:50", false, 0, 0},
        {"0:1", false, 0, 0}, {"16:9:1", false, 0, 0}, {"a:b", false, 0, 0}, {"", false, 0, 0},
        {"99999999999:9", false, 0, 0}, {"-16:9", false, 0, 0},
    };
    for (const Case& c : cases) {
        int w = -7, h = -7;
        EXPECT_EQ(aspect_ratio_parse(c.text, w, h), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(w, c.ok ? c.w : -7) << "'" << c.text << "'";
        EXPECT_EQ(h, c.ok ? c.h : -7) << "'" << c.text << "'";
    }
}

TEST(PadModeFromTextLenient, WordsAndFallback) {
    EXPECT_EQ(pad_mode_from_text_lenient("Digital", 1), 2);
    EXPECT_EQ(pad_mode_from_text_lenient("HYBRID", 2), 1);
    // "analog" and "hybrid" share mode 1; an unknown or empty word returns the fallback unchecked,
    // even 7 or 9.
    EXPECT_EQ(pad_mode_from_text_lenient("analog", 2), 1);
    EXPECT_EQ(pad_mode_from_text_lenient("dualshock", 7), 7);
    EXPECT_EQ(pad_mode_from_text_lenient("", 9), 9);
}
