// Texture keys: the identity of a replacement or dump texture, carried as its file name.
// A key names either a CPU-to-VRAM upload ("texupload") or a whole texture page ("texpage"),
// with the texel mode, the texel and palette hashes, the source area and the sampled region.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct DumpKey {
    uint64_t texture_hash = 0;   // hash of the sampled texels
    uint64_t palette_hash = 0;   // hash of the palette; 0 for C16
    uint16_t width = 0;          // source area width in 16-bit VRAM words, 1..1024
    uint16_t height = 0;         // source area height in lines, 1..512
    uint16_t x = 0;              // region left edge inside the source area, in texels
    uint16_t y = 0;              // region top edge inside the source area, in lines
    uint16_t region_width = 0;   // in texels
    uint16_t region_height = 0;  // in lines
    uint8_t is_page = 0;         // 1 "texpage", 0 "texupload"
    uint8_t mode = 0;            // 0 P4, 1 P8, 2 C16
    uint8_t semi_transparent = 0;
    uint8_t palette_min = 0;     // lowest palette index used (P4/P8)
    uint8_t palette_max = 0;     // highest palette index used (P4/P8)

    bool operator==(const DumpKey&) const = default;
};

// True when every field rule holds (mode, sizes, alignment, region inside the area, page shape,
// palette range).
bool dump_key_valid(const DumpKey& key);

// Writes the canonical name (no extension) into buffer; false for a null key or buffer, size 0,
// an invalid key, or a name that does not fit with its terminator.
bool dump_key_format(const DumpKey* key, char* buffer, size_t size);

// The canonical name as a string; empty when the writer refuses the key.
std::string dump_key_name(const DumpKey& key);

// Parses a file name (with or without an image extension). out is written only on success.
bool dump_key_parse(const char* name, DumpKey* out);

// Whole-string number parsers: no sign, no blanks, no prefix; every character must be used.
bool parse_hex_u64(std::string_view text, uint64_t* out);
bool parse_u16_decimal(std::string_view text, uint16_t* out);
bool parse_u32_decimal(std::string_view text, uint32_t* out);
// "<a>x<b>" split at the first lower-case x; both halves decimal u16 and non-zero.
bool parse_size_pair(std::string_view text, uint16_t* a, uint16_t* b);

// The text with A-Z turned into a-z (names that Windows compares without case).
std::string ascii_lower(std::string_view text);

// True when the file name's extension (from its last dot), ASCII-lowercased, is .png, .jpg,
// .jpeg or .webp. Both '/' and '\' end a folder name.
bool replacement_image_ext_ok(std::string_view path);
