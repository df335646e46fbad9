// PNG writer for screenshots and captured frames: 8-bit RGB, one IDAT holding a zlib stream of
// stored (uncompressed) deflate blocks, so no compression library is needed and writing costs
// two copies of the image and one Adler-32 pass.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The whole PNG file of tightly packed RGB pixels (rows top to bottom, stride width * 3).
// False (out emptied) when width or height is below 1 or the image is too large to encode.
bool png_encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& out);

// The file into an open stream at its position (the stream stays open): 1 when every write
// succeeded (the stream's error indicator is clear afterwards), else 0.
int png_write_rgb(std::FILE* file, const uint8_t* rgb, int width, int height);

// The file at path, written under a temporary name and renamed into place: a failure leaves no
// file behind (and an older file at path untouched). 1 on success, else 0.
int png_write_file(const std::string& path, const uint8_t* rgb, int width, int height);
