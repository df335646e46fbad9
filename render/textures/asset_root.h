// Asset root: a folder of PNG images named "<upload CRC-32>-<palette CRC-32>.png" (hexadecimal),
// optionally beside a "Hashes.ini" that maps the same pairs to texts. The scan finds the image
// folder, builds the tracker's image table and the pack identity that saved tracking is checked
// against.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "render/textures/upload_tracker.h"

// Scans root (non-empty UTF-8 text). 1 with a new tracker in *out; 0 with *out null and the
// reason in err (cut to err_len - 1 bytes; nothing written when err is null or err_len 0).
int texpack_scan_asset_root(const char* root, UploadTracker** out, char* err, size_t err_len);

// True when the entry's name is "<hash pair>.png" (extension in any case).
bool parse_numeric_png_name(const std::filesystem::path& entry, uint32_t* upload_crc, uint32_t* palette_crc);
// True when text is 1-8 hexadecimal digits, "-", 1-8 hexadecimal digits, and nothing else.
bool parse_hash_pair(std::string_view text, uint32_t* first, uint32_t* second);
// text without leading and trailing white space (C isspace).
std::string trim_copy(std::string_view text);

// What tracker_find_image found; the texts stay owned by the tracker.
struct AssetImageInfo {
    uint32_t upload_crc = 0;
    uint32_t palette_crc = 0;
    const char* image_path = nullptr;
    const char* ini_path = nullptr;
};

// 1 found (out filled when given), 0 no such key, 2 the key is ambiguous, 0xFFFFFFFF without a
// tracker. out is zeroed first.
uint32_t tracker_find_image(const UploadTracker* t, uint32_t upload_crc, uint32_t palette_crc, AssetImageInfo* out);

// CRC-32 of the palette a draw reads: 16 (mode 0) or 256 (mode 1) entries of VRAM line
// clut_y & 0x1FF from column clut_x, wrapping at 1024. 0 for mode 2 (or any other), a null
// image or fewer than 0x80000 pixels.
uint32_t palette_crc32(const uint16_t* vram, size_t vram_pixels, uint32_t clut_x, uint32_t clut_y, uint32_t mode);
