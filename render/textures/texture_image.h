// Replacement image decoding: PNG, JPEG and WebP files of any origin, probed for format and
// size before any pixel memory is reserved, then decoded to plain RGBA8.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TextureImageInfo {
    uint32_t width = 0;   // 1..8192
    uint32_t height = 0;  // 1..8192
    uint32_t format = 0;  // 0 PNG, 1 JPEG, 2 WebP
};

struct DecodedPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom, R G B A, no padding
};

// Limits every image must meet.
constexpr uint64_t kTextureImageEncodedMax = 0x4000000;  // 64 MiB of file bytes
constexpr uint32_t kTextureImageSideMax = 8192;
constexpr uint64_t kTextureImagePixelsMax = 0x1000000;   // 16M pixels = 64 MiB of RGBA

// Recognises the format and reads the header; enforces the encoded size, side and decoded
// budget (largest RGBA size in bytes the caller accepts). On failure error_out holds the reason.
bool texture_image_probe(const uint8_t* data, uint64_t size, uint64_t budget, TextureImageInfo& info_out,
                         std::string& error_out);
// The same, but info_out is zeroed and error_out cleared first, and info_out is written only on
// success.
bool texture_image_probe_checked(const uint8_t* data, uint64_t size, uint64_t budget,
                                 TextureImageInfo& info_out, std::string& error_out);
// Probes, then decodes to RGBA8. pixels_out is emptied first and holds the image only on success.
bool texture_image_decode(const uint8_t* data, uint64_t size, uint64_t budget, DecodedPixels& pixels_out,
                          std::string& error_out);
