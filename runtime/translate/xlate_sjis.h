// ASCII to full-width Shift-JIS, the folding of Unicode text onto it, and the UTF-8 reader the
// translation code walks its texts with. Also the Shift-JIS byte classes the string scans use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

uint16_t ascii_to_sjis(uint32_t c);        // full-width code of an ASCII character, 0x8140 for the rest
uint16_t xlate_char_to_sjis(uint32_t cp);  // full-width forms and U+3000 folded to ASCII first

struct Utf8Step {
    uint32_t cp;
    uint32_t used;   // bytes taken (1 to 3)
};
// The code point at pos (pos < text.size()); four-byte, stray or cut sequences give a blank.
Utf8Step xlate_utf8_next(const std::string& text, size_t pos);

inline bool sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sjis_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
inline bool sjis_katakana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
inline bool ascii_printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
