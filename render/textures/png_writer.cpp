#include "render/textures/png_writer.h"

#include <cstring>
#include <memory>
#include <new>

#include "runtime/cdrom/hash.h"

namespace {

const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kAdlerBase = 65521;
constexpr size_t kAdlerRun = 5536;  // bytes before the sums must be reduced (5552 at most)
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

uint32_t png_adler32_update(uint32_t adler, const uint8_t* data, size_t size) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (size > 0) {
        size_t run = size < kAdlerRun ? size : kAdlerRun;
        size -= run;
        // 32 bytes at a time: over a block of n bytes, b gains n * a plus each byte weighted by
        // how many sums it still enters, which the compiler can add up in vector registers.
        for (; run >= 32; run -= 32, data += 32) {
            uint32_t sum = 0, weighted = 0;
            for (uint32_t i = 0; i < 32; i++) {
                sum += data[i];
                weighted += (32 - i) * data[i];
            }
            b += 32 * a + weighted;
            a += sum;
        }
        for (; run > 0; run--) {
            a += *data++;
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    return (b << 16) | a;
}

uint32_t png_adler32(const uint8_t* data, size_t size) { return png_adler32_update(1, data, size); }

namespace {

// Lays bytes into stored deflate blocks of at most 65,535 bytes, writing each block's header
// where it begins, and keeps the Adler-32 of everything laid.
struct StoredBlocks {
    uint8_t* p;
    uint64_t remaining;  // bytes still to come, this one included
    uint32_t block_left = 0;
    uint32_t adler = 1;

    void put(const uint8_t* src, size_t n) {
        adler = png_adler32_update(adler, src, n);
        while (n > 0) {
            if (block_left == 0) {
                const uint32_t len = uint32_t(remaining < kPngStoredBlockMax ? remaining : kPngStoredBlockMax);
                const uint32_t nlen = ~len & 0xFFFF;
                *p++ = len == remaining ? 0x01 : 0x00;  // final bit, block type 00 (stored)
                *p++ = uint8_t(len);
                *p++ = uint8_t(len >> 8);
                *p++ = uint8_t(nlen);
                *p++ = uint8_t(nlen >> 8);
                block_left = len;
            }
            const size_t k = n < block_left ? n : block_left;
            std::memcpy(p, src, k);
            p += k;
            src += k;
            n -= k;
            block_left -= uint32_t(k);
            remaining -= k;
        }
    }
};

}  // namespace

bool png_write_image(std::FILE* stream, const Image& image) {
    const uint64_t width = image.width, height = image.height;
    if (!stream || width == 0 || height == 0 || image.rgba.size() != width * height) return false;
    const uint64_t row_bytes = width * 4;
    const uint64_t raw_size = (row_bytes + 1) * height;
    const uint64_t blocks = (raw_size + kPngStoredBlockMax - 1) / kPngStoredBlockMax;
    const uint64_t idat_size = 2 + 5 * blocks + raw_size + 4;
    if (idat_size > kChunkMax) return false;
    std::unique_ptr<uint8_t[]> idat(new (std::nothrow) uint8_t[idat_size]);
    if (!idat) return false;

    idat[0] = 0x78;  // deflate, 32 KiB window
    idat[1] = 0x01;  // no dictionary, fastest level; 0x7801 is a multiple of 31
    StoredBlocks out{idat.get() + 2, raw_size};
    const uint8_t filter_none = 0;
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(image.rgba.data());
    for (uint64_t y = 0; y < height; y++) {
        out.put(&filter_none, 1);
        out.put(pixels + y * row_bytes, row_bytes);
    }
    put_be32(out.p, out.adler);

    uint8_t ihdr[13];
    put_be32(ihdr, image.width);
    put_be32(ihdr + 4, image.height);
    ihdr[8] = 8;   // bits per sample
    ihdr[9] = 6;   // truecolour with alpha
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (every row uses None)
    ihdr[12] = 0;  // no interlace
    return std::fwrite(kSignature, 1, 8, stream) == 8 && png_write_chunk(stream, "IHDR", ihdr, 13) &&
           png_write_chunk(stream, "IDAT", idat.get(), uint32_t(idat_size)) &&
           png_write_chunk(stream, "IEND", nullptr, 0);
}
