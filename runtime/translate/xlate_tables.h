// Translation tables: the TOML files of the "translations" folder turned into string entries,
// fixed-width labels, in-place messages, message separators and VRAM pixel patches, with the
// language they were loaded for and the apply and capture switches. One lock guards it all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/translate/xlate_switches.h"

enum TerminatorMode : uint32_t { TERM_NONE = 0, TERM_NUL = 1, TERM_FFFF = 2 };

struct TranslationEntry {
    std::string text;   // replacement, UTF-8
    TerminatorMode term;
};

struct GlyphLabel {
    uint32_t addr;
    uint32_t width;   // bytes available at addr
    std::vector<uint8_t> source;
    std::string text;
    uint8_t patched;
};

struct VramPatch {
    int32_t x, y, w, h;
    std::vector<uint16_t> expected;      // w*h pixels, row by row
    std::vector<uint16_t> replacement;   // w*h pixels
    uint64_t applied;
};

struct InplaceMessage {
    uint32_t ram_addr;
    std::vector<uint8_t> source;
    std::string text;
    TerminatorMode term;
    uint8_t patched;
};

struct MessageSeparator {
    uint32_t addr;
    uint8_t applied;
};

// One guest string seen by the string hook in capture mode.
struct CapturedString {
    uint8_t bytes[96];   // the first bytes of the string
    uint8_t copied;      // bytes kept (min(len, 96))
    uint16_t len;        // full length without terminator
    uint32_t addr, pc, ra;   // latest sighting: string address, entry PC, return address
    uint64_t count;
    uint32_t term;       // 1: ended with 0x00, 2: ended with 0xFF 0xFF
    uint8_t xl;          // the key is in the entry map
};

struct XlateTables {
    std::string language = "en";
    std::string translations_dir;   // UTF-8; empty until xlate_init gets a base directory
    std::unordered_map<uint64_t, TranslationEntry> entries;
    std::vector<GlyphLabel> labels;
    std::vector<VramPatch> vram_patches;
    std::vector<InplaceMessage> messages;
    std::vector<MessageSeparator> separators;
    int32_t glyph_pending = 0, msg_inplace_pending = 0, separator_pending = 0;
    std::unordered_map<uint64_t, CapturedString> captured;
};

extern XlateTables xlate_tables;
extern std::mutex xlate_lock;   // guards xlate_tables

// FNV-1a 64 over the bytes, from this system's own offset basis.
constexpr uint64_t XLATE_KEY_BASIS = 0x14650FB0739D0383ull;
inline uint64_t xlate_key(const uint8_t* bytes, size_t n) {
    uint64_t hash = XLATE_KEY_BASIS;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

// Two hex digits a byte from the start; any pair with another character gives nothing; a
// trailing odd digit is ignored.
std::vector<uint8_t> xlate_hex_decode(const std::string& text);
// The bytes paired into 16-bit units low byte first; empty unless the byte count is even and non-zero.
std::vector<uint16_t> xlate_hex_to_units(const std::string& text);

// Empty, "off" and "jp" mean the game's own text: entries still load, nothing is patched.
bool xlate_language_off(const std::string& language);

// Rebuilds every table from the files on disk and prints the "[xlate] loaded" line.
// The caller holds xlate_lock.
void xlate_load();

// Tables, captures, language and switches back to their state at process start.
void xlate_tables_reset();
