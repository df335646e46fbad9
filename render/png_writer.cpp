/*
 * Builds a complete PNG in memory and hands it to a stream or a file. png_encode_rgb does the
 * work: it checks the size, puts a filter byte before each row, wraps the rows in stored deflate
 * blocks and frames the result with append_chunk. The two writers output only after encoding has
 * succeeded, so a rejected image writes nothing.
 */
#include "render/png_writer.h"

#include <cstring>

#include "platform/fs.h"
#include "render/textures/png_writer.h"   // png_adler32
#include "runtime/cdrom/hash.h"

namespace {

// A stored block keeps its length in 16 bits, so longer data has to be split.
constexpr uint32_t kStoredBlockMax = 65535;
const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

uint32_t chunk_crc(const char type[4], const uint8_t* data, uint32_t length) {
    // The checksum covers the type and the data but not the length field. It starts from all ones
    // and is inverted at the end.
    uint32_t c = crc32_update(0xFFFFFFFFu, type, 4);
    if (length) c = crc32_update(c, data, length);
    return ~c;
}

void append_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, uint32_t length) {
    put_be32(out, length);
    out.insert(out.end(), type, type + 4);
    if (length) out.insert(out.end(), data, data + length);
    put_be32(out, chunk_crc(type, data, length));
}

}  // namespace

bool png_encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& out) {
    out.clear();
    if (!rgb || width < 1 || height < 1) return false;
    const uint64_t row = uint64_t(width) * 3 + 1;
    const uint64_t raw_len = row * uint64_t(height);
    // Rounds up. A 320x240 image has rows of 961 bytes, 230640 in all, hence 4 blocks and a zlen
    // of 230640 + 20 + 6 = 230666.
    const uint64_t blocks = (raw_len + kStoredBlockMax - 1) / kStoredBlockMax;
    const uint64_t zlen = raw_len + 5 * blocks + 2 + 4;
    if (zlen > 0x7FFFFFFFull) return false;   // a chunk length must fit 31 bits

    uint8_t ihdr[13];
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    const uint8_t head[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                              uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                              8, 2, 0, 0, 0};
    std::memcpy(ihdr, head, sizeof ihdr);

    std::vector<uint8_t> raw(raw_len);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* dst = raw.data() + y * row;
        dst[0] = 0;   // filter None
        std::memcpy(dst + 1, rgb + uint64_t(y) * w * 3, size_t(w) * 3);
    }
    std::vector<uint8_t> z;
    z.reserve(zlen);
    z.push_back(0x78);
    z.push_back(0x01);
    for (uint64_t off = 0; off < raw_len; off += kStoredBlockMax) {
        const uint32_t len = uint32_t(raw_len - off < kStoredBlockMax ? raw_len - off : kStoredBlockMax);
        const bool last = off + len == raw_len;
        // The flag marks the final block; a decoder would read on past the data without it.
        z.push_back(last ? 1 : 0);
        // Length and complement go low byte first, unlike the big-endian PNG fields.
        z.push_back(uint8_t(len));
        z.push_back(uint8_t(len >> 8));
        z.push_back(uint8_t(~len));
        z.push_back(uint8_t(~len >> 8));
        z.insert(z.end(), raw.begin() + off, raw.begin() + off + len);
    }
    // Taken over the unpacked rows, filter bytes included, not over the block headers.
    put_be32(z, png_adler32(raw.data(), raw.size()));

    out.reserve(8 + 25 + 12 + z.size() + 12);
    out.insert(out.end(), kSignature, kSignature + 8);
    append_chunk(out, "IHDR", ihdr, sizeof ihdr);
    append_chunk(out, "IDAT", z.data(), uint32_t(z.size()));
    append_chunk(out, "IEND", nullptr, 0);
    return true;
}

int png_write_rgb(std::FILE* file, const uint8_t* rgb, int width, int height) {
    if (!file) return 0;
    std::vector<uint8_t> png;
    if (!png_encode_rgb(rgb, width, height, png)) return 0;
    std::fwrite(png.data(), 1, png.size(), file);
    // Flushing first lets errors from buffered writes show in ferror. An error indicator set
    // before the call also yields 0.
    std::fflush(file);
    return std::ferror(file) ? 0 : 1;
}

int png_write_file(const std::string& path, const uint8_t* rgb, int width, int height) {
    std::vector<uint8_t> png;
    if (!png_encode_rgb(rgb, width, height, png)) return 0;
    return fs_write_file_atomic(path, png.data(), png.size()) ? 1 : 0;
}
