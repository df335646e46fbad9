// PNG writer for texture dumps: 8-bit RGBA, filter None on every row, and the scanlines in
// stored (uncompressed) deflate blocks, so that encoding is two checksums and a few copies.
#pragma once
#include <cstdint>
#include <cstdio>

#include "render/textures/texture_pack_records.h"

constexpr uint32_t kPngStoredBlockMax = 65535;  // bytes of one stored deflate block

// Writes one chunk: data length (u32, big-endian), the 4-byte type, the data, and the CRC-32
// of type and data. False on a write error.
bool png_write_chunk(std::FILE* stream, const char type[4], const uint8_t* data, uint32_t length);
// Adler-32 (the zlib stream's checksum): png_adler32 of the bytes, or adler advanced over them.
uint32_t png_adler32(const uint8_t* data, size_t size);
uint32_t png_adler32_update(uint32_t adler, const uint8_t* data, size_t size);
// Writes image as a whole PNG file: signature, IHDR, one IDAT, IEND. The IDAT holds the zlib
// stream of the scanlines (filter byte 0, then the row's R, G, B, A bytes): header 78 01,
// stored blocks of at most 65,535 bytes (the last one marked final), Adler-32; the scanlines
// are laid straight into the blocks. False on a write error, on exhausted memory, or when the
// image has no pixels or its pixel vector does not match its size.
bool png_write_image(std::FILE* stream, const Image& image);
