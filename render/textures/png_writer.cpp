#include "render/textures/png_writer.h"

#include <cstring>
#include <new>

#include "runtime/cdrom/hash.h"

namespace {

const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kAdlerBase = 65521;
constexpr size_t kAdlerRun = 5552;        // bytes before the sums must be reduced
constexpr uint64_t kChunkMax = 0x7FFFFFFF;  // largest chunk length PNG allows

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

bool png_write_chunk(std::FILE* stream, const char type[4], const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    // The CRC covers the type and the data, not the length.
    uint32_t crc = crc32_update(0xFFFFFFFFu, head + 4, 4);
    if (length != 0) crc = crc32_update(crc, data, length);
    uint8_t tail[4];
    put_be32(tail, ~crc);
    if (std::fwrite(head, 1, 8, stream) != 8) return false;
    if (length != 0 && std::fwrite(data, 1, length, stream) != length) return false;
    return std::fwrite(tail, 1, 4, stream) == 4;
}

uint32_t png_adler32(const uint8_t* data, size_t size) {
    uint32_t a = 1, b = 0;
    while (size > 0) {
        const size_t run = size < kAdlerRun ? size : kAdlerRun;
        for (size_t i = 0; i < run; i++) {
            a += data[i];
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
        data += run;
        size -= run;
    }
    return (b << 16) | a;
}

void png_zlib_stored(const std::vector<uint8_t>& raw, std::vector<uint8_t>& out) {
    const size_t blocks = raw.empty() ? 1 : (raw.size() + kPngStoredBlockMax - 1) / kPngStoredBlockMax;
    out.resize(2 + 5 * blocks + raw.size() + 4);
    uint8_t* p = out.data();
    *p++ = 0x78;  // deflate, 32 KiB window
    *p++ = 0x01;  // no dictionary, fastest level; 0x7801 is a multiple of 31
    size_t done = 0;
    for (size_t block = 0; block < blocks; block++) {
        const uint32_t len = uint32_t(raw.size() - done < kPngStoredBlockMax ? raw.size() - done : kPngStoredBlockMax);
        const uint32_t nlen = ~len & 0xFFFF;
        *p++ = block + 1 == blocks ? 0x01 : 0x00;  // final bit, block type 00 (stored)
        *p++ = uint8_t(len);
        *p++ = uint8_t(len >> 8);
        *p++ = uint8_t(nlen);
        *p++ = uint8_t(nlen >> 8);
        if (len != 0) std::memcpy(p, raw.data() + done, len);
        p += len;
        done += len;
    }
    put_be32(p, png_adler32(raw.data(), raw.size()));
}

bool png_write_image(std::FILE* stream, const Image& image) {
    const uint64_t width = image.width, height = image.height;
    if (!stream || width == 0 || height == 0 || image.rgba.size() != width * height) return false;
    const uint64_t row_bytes = width * 4 + 1;
    const uint64_t raw_size = row_bytes * height;
    if (raw_size + 5 * (raw_size / kPngStoredBlockMax + 1) + 6 > kChunkMax) return false;
    try {
        std::vector<uint8_t> raw(raw_size);
        const uint8_t* pixels = reinterpret_cast<const uint8_t*>(image.rgba.data());
        for (uint64_t y = 0; y < height; y++) {
            uint8_t* row = raw.data() + y * row_bytes;
            row[0] = 0;  // filter None
            std::memcpy(row + 1, pixels + y * width * 4, width * 4);
        }
        std::vector<uint8_t> idat;
        png_zlib_stored(raw, idat);

        uint8_t ihdr[13];
        put_be32(ihdr, image.width);
        put_be32(ihdr + 4, image.height);
        ihdr[8] = 8;   // bits per sample
        ihdr[9] = 6;   // truecolour with alpha
        ihdr[10] = 0;  // deflate
        ihdr[11] = 0;  // adaptive filtering (every row uses None)
        ihdr[12] = 0;  // no interlace
        return std::fwrite(kSignature, 1, 8, stream) == 8 && png_write_chunk(stream, "IHDR", ihdr, 13) &&
               png_write_chunk(stream, "IDAT", idat.data(), uint32_t(idat.size())) &&
               png_write_chunk(stream, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
