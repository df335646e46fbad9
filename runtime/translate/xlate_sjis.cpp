/*
 * Turns UTF-8 text into full-width Shift-JIS codes one character at a time. Characters without a
 * code become the full-width space, so a caller gets one 16-bit unit for each code point it passes
 * in.
 */
#include "runtime/translate/xlate_sjis.h"

namespace {

constexpr uint16_t FULL_WIDTH_SPACE = 0x8140;

struct Punct {
    char c;
    uint16_t code;
};
constexpr Punct punctuation[] = {
    {'!', 0x8149}, {'"', 0x8168}, {'$', 0x8190}, {'%', 0x8193}, {'&', 0x8195}, {'\'', 0x8166},
    {'(', 0x8169}, {')', 0x816A}, {'*', 0x8196}, {'+', 0x817B}, {',', 0x8143}, {'-', 0x817C},
    {'.', 0x8144}, {'/', 0x815E}, {':', 0x8146}, {';', 0x8147}, {'<', 0x8183}, {'=', 0x8181},
    {'>', 0x8184}, {'?', 0x8148}, {'@', 0x8197}, {'[', 0x816D}, {']', 0x816E}, {'_', 0x8151},
};

}  // namespace

uint16_t ascii_to_sjis(uint32_t c) {
    if (c >= '0' && c <= '9') return uint16_t(0x824F + (c - '0'));
    if (c >= 'A' && c <= 'Z') return uint16_t(0x8260 + (c - 'A'));
    if (c >= 'a' && c <= 'z') return uint16_t(0x8281 + (c - 'a'));
    for (const Punct& p : punctuation)
        if (uint32_t(uint8_t(p.c)) == c) return p.code;
    return FULL_WIDTH_SPACE;
}

uint16_t xlate_char_to_sjis(uint32_t cp) {
    // U+FF21, the full-width A, becomes 0x41 and then 0x8260. Accented letters such as U+00E9 end
    // as a blank.
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    else if (cp == 0x3000) cp = 0x20;
    if (cp >= 0x7F) cp = 0x20;
    return ascii_to_sjis(cp);
}

Utf8Step xlate_utf8_next(const std::string& text, size_t pos) {
    const size_t left = text.size() - pos;
    const uint8_t lead = uint8_t(text[pos]);
    if (lead < 0x80) return {lead, 1};
    if ((lead & 0xE0) == 0xC0 && left >= 2) {
        const uint8_t b1 = uint8_t(text[pos + 1]);
        return {uint32_t(lead & 0x1F) << 6 | (b1 & 0x3F), 2};
    }
    if ((lead & 0xF0) == 0xE0 && left >= 3) {
        const uint8_t b1 = uint8_t(text[pos + 1]), b2 = uint8_t(text[pos + 2]);
        return {uint32_t(lead & 0x0F) << 12 | uint32_t(b1 & 0x3F) << 6 | (b2 & 0x3F), 3};
    }
    // One byte is taken, so the caller's loop still advances; a four-byte sequence therefore
    // yields four blanks.
    return {0x20, 1};
}
