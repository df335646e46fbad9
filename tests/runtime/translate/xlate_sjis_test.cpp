#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/translate/xlate_sjis.h"

TEST(XlateSjis, EveryAsciiCode) {
    // The full-width forms of the printable characters that have one; everything else (blank,
    // # \ ^ ` { | } ~, control codes) is the full-width space.
    const char* punct = "!\"$%&'()*+,-./:;<=>?@[]_";
    const uint16_t punct_codes[] = {0x8149, 0x8168, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A,
                                    0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E, 0x8146, 0x8147,
                                    0x8183, 0x8181, 0x8184, 0x8148, 0x8197, 0x816D, 0x816E, 0x8151};
    for (uint32_t c = 0; c < 128; ++c) {
        uint16_t expect = 0x8140;
        if (c >= '0' && c <= '9') expect = uint16_t(0x824F + c - '0');
        else if (c >= 'A' && c <= 'Z') expect = uint16_t(0x8260 + c - 'A');
        else if (c >= 'a' && c <= 'z') expect = uint16_t(0x8281 + c - 'a');
        else if (c != 0 && std::strchr(punct, int(c))) expect = punct_codes[std::strchr(punct, int(c)) - punct];
        EXPECT_EQ(ascii_to_sjis(c), expect) << "code " << c;
    }
    EXPECT_EQ(ascii_to_sjis(0x80), 0x8140);
    EXPECT_EQ(ascii_to_sjis(0x161), 0x8140) << "no folding of wider values";
}

TEST(XlateSjis, CodePointsFoldOntoAscii) {
    struct Case { uint32_t cp; uint16_t code; };
    const Case cases[] = {
        {0xFF21, 0x8260},   // full-width A
        {0xFF01, 0x8149},   // full-width !
        {0xFF5E, 0x8140},   // full-width ~ folds to ~, which has no form: space
        {0xFF5F, 0x8140},   // past the full-width block
        {0x3000, 0x8140},   // ideographic space
        {0x3042, 0x8140},   // hiragana a
        {0x7F, 0x8140},
        {0xE9, 0x8140},
        {'z', 0x829A},
    };
    for (const Case& c : cases) EXPECT_EQ(xlate_char_to_sjis(c.cp), c.code) << std::hex << c.cp;
}

TEST(XlateSjis, Utf8Reader) {
    struct Case { std::string text; uint32_t cp, used; };
    const Case cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE3\x81\x82", 0x3042, 3},
        {"\xEF\xBC\xA1", 0xFF21, 3},
        {"\xC3", 0x20, 1},                  // cut two-byte sequence
        {"\xE3\x81", 0x20, 1},              // cut three-byte sequence
        {"\xF0\x9F\x98\x80", 0x20, 1},      // four-byte sequences are not read
        {"\x80\x41", 0x20, 1},              // stray continuation byte
        {"\xC3\x41", 0xC1, 2},              // continuation bytes are not validated
    };
    for (const Case& c : cases) {
        const Utf8Step s = xlate_utf8_next(c.text, 0);
        EXPECT_EQ(s.cp, c.cp) << c.text.size();
        EXPECT_EQ(s.used, c.used) << c.text.size();
    }
    // Walking a cut sequence at the end: one blank per leftover byte.
    const std::string cut = "A\xE3\x81";
    EXPECT_EQ(xlate_utf8_next(cut, 1).cp, 0x20u);
    EXPECT_EQ(xlate_utf8_next(cut, 2).cp, 0x20u);
}
