// The dump PNG writer: file layout, stored deflate blocks, checksums against zlib's, and a
// round trip through stb_image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <zlib.h>

#include "common/temp_dir.h"
#include "render/textures/png_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte of a pixel follows its own formula in x and y, so swapped channels, shifted rows or a
// transposed image show up as different bytes. Values wrap modulo 256. Pixel (1, 2) holds 9, 31,
// 3, 252.
Image pattern_image(uint32_t w, uint32_t h) {
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t px[4] = {uint8_t(x * 7 + y), uint8_t(y * 13 + 5), uint8_t(x ^ y), uint8_t(255 - x - y)};
            // Copying bytes fixes their order in memory whatever the machine's byte order, which
            // the raw comparisons with the file depend on.
            std::memcpy(&img.rgba[size_t(y) * w + x], px, 4);
        }
    return img;
}

// The file png_write_image makes of img (empty when it refuses).
Bytes png_bytes(const Image& img, bool* ok = nullptr) {
    ScopedTempDir dir("png");
    const std::string path = dir / "out.png";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = png_write_image(f, img);
    // Closing flushes the stdio buffer, so it has to come before the file is read back; otherwise
    // the tail could be missing.
    std::fclose(f);
    if (ok) *ok = written;
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The casts come before the shifts because a byte of 0x80 or more moved up 24 places does not fit
// a signed int. Bytes 0, 0, 1, 0x2C give 300.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Chunk {
    std::string type;
    Bytes data;
};

// Splits a PNG into chunks, checking every CRC against zlib's.
std::vector<Chunk> chunks_of(const Bytes& file) {
    std::vector<Chunk> out;
    const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_GE(file.size(), 8u);
    EXPECT_EQ(std::memcmp(file.data(), sig, 8), 0);
    size_t pos = 8;
    // The fixed part of a chunk is 12 bytes: length, type and CRC, four each, so an empty IEND
    // fits exactly. A chunk whose length overruns the file ends the loop early, and the position
    // check after it fails.
    while (pos + 12 <= file.size()) {
        const uint32_t len = be32(&file[pos]);
        if (pos + 12 + len > file.size()) break;
        Chunk c{std::string(reinterpret_cast<const char*>(&file[pos + 4]), 4),
                Bytes(file.begin() + pos + 8, file.begin() + pos + 8 + len)};
        // The CRC covers the type and the data but not the length field, hence 4 + len bytes
        // starting at the type.
        const uLong crc = ::crc32(0, &file[pos + 4], 4 + len);
        EXPECT_EQ(be32(&file[pos + 8 + len]), uint32_t(crc)) << c.type;
        out.push_back(std::move(c));
        pos += 12 + len;
    }
    EXPECT_EQ(pos, file.size());
    return out;
}

// Builds what the IDAT stream must inflate to: filter byte 0 before each row, then the row's
// unfiltered RGBA bytes. A 128 x 128 image gives 128 * (1 + 512) = 65664 bytes.
Bytes scanlines(const Image& img) {
    Bytes raw;
    const uint8_t* px = reinterpret_cast<const uint8_t*>(img.rgba.data());
    for (uint32_t y = 0; y < img.height; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), px + size_t(y) * img.width * 4, px + size_t(y + 1) * img.width * 4);
    }
    return raw;
}

}  // namespace

TEST(PngWriter, LayoutBlocksAndChecksums) {
    struct Case {
        uint32_t w, h;
        // Two bytes of zlib header, five per stored block, the scanlines and four of Adler-32. For
        // 1 x 1 that is 2 + 5 + 5 + 4 = 16.
        uint32_t idat_len;
        std::vector<uint32_t> blocks;  // stored block lengths in order
    };
    const Case cases[] = {
        {1, 1, 16, {5}},
        {128, 128, 2 + 10 + 65664 + 4, {65535, 129}},
        {300, 7, 2 + 5 + 8407 + 4, {8407}},
        {1024, 512, 2 + 5 * 33 + 512 * 4097 + 4, {}},  // the largest texture page; 33 blocks
    };
    for (const Case& c : cases) {
        const Image img = pattern_image(c.w, c.h);
        const std::vector<Chunk> chunks = chunks_of(png_bytes(img));
        ASSERT_EQ(chunks.size(), 3u) << c.w << "x" << c.h;
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[2].type, "IEND");
        EXPECT_TRUE(chunks[2].data.empty());
        // Width and height are big-endian; their upper two bytes can be fixed at 0 because the
        // cases stay below 65536. Then come bit depth 8, colour type 6 (RGBA) and zeros for
        // compression, filter and interlace.
        const Bytes ihdr = {0, 0, uint8_t(c.w >> 8), uint8_t(c.w), 0, 0, uint8_t(c.h >> 8), uint8_t(c.h), 8, 6, 0, 0, 0};
        EXPECT_EQ(chunks[0].data, ihdr);

        ASSERT_EQ(chunks[1].type, "IDAT");
        const Bytes& z = chunks[1].data;
        ASSERT_EQ(z.size(), c.idat_len) << c.w << "x" << c.h;
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0x01);
        const Bytes raw = scanlines(img);
        // Walk the stored blocks: LEN and NLEN little-endian, the final bit only on the last.
        size_t pos = 2, covered = 0;
        std::vector<uint32_t> lens;
        for (;;) {
            ASSERT_LE(pos + 5, z.size());
            const uint8_t head = z[pos];
            const uint32_t len = z[pos + 1] | z[pos + 2] << 8, nlen = z[pos + 3] | z[pos + 4] << 8;
            EXPECT_EQ(head & 0x06, 0) << "block type must be stored";
            EXPECT_EQ(len ^ 0xFFFF, nlen);
            EXPECT_EQ(std::memcmp(&z[pos + 5], &raw[covered], len), 0);
            lens.push_back(len);
            covered += len;
            pos += 5 + len;
            if (head & 1) break;
        }
        if (!c.blocks.empty()) {
            EXPECT_EQ(lens, c.blocks);
        }
        // LEN has 16 bits, so a block holds at most 65535 bytes and only the last may be shorter.
        for (size_t i = 0; i + 1 < lens.size(); i++) EXPECT_EQ(lens[i], 65535u);
        EXPECT_EQ(covered, raw.size());
        EXPECT_EQ(pos + 4, z.size());
        // The checksum is stored big-endian, unlike LEN and NLEN, and Adler-32 starts from 1, not
        // 0.
        EXPECT_EQ(be32(&z[pos]), uint32_t(::adler32(1, raw.data(), uInt(raw.size()))));

        // zlib inflates the stream to the scanlines, and stb_image reads the file back.
        Bytes inflated(raw.size() + 16);
        // uncompress takes the buffer's capacity here and returns the size written. The 16 spare
        // bytes let a slightly overlong stream show up as a difference from raw.
        uLongf out_len = inflated.size();
        ASSERT_EQ(::uncompress(inflated.data(), &out_len, z.data(), z.size()), Z_OK);
        inflated.resize(out_len);
        EXPECT_EQ(inflated, raw);
        const Bytes file = png_bytes(img);
        int w = 0, h = 0, comp = 0;
        stbi_uc* px = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &comp, 4);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(w, int(c.w));
        EXPECT_EQ(h, int(c.h));
        EXPECT_EQ(std::memcmp(px, img.rgba.data(), img.rgba.size() * 4), 0);
        stbi_image_free(px);
    }
}

// Adler-32 keeps sums modulo 65521, and zlib adds at most 5552 bytes before reducing so that 32
// bits cannot overflow. Length 5553 is one past that run, 70000 spans several, and length 0 must
// give the start value 1.
TEST(PngWriter, AdlerMatchesZlibAcrossReductionRuns) {
    Bytes data(70000);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(0xFF - (i % 7));  // large sums
    for (size_t n : {size_t(0), size_t(1), size_t(31), size_t(33), size_t(5536), size_t(5553), data.size()})
        EXPECT_EQ(png_adler32(data.data(), n), uint32_t(::adler32(1, data.data(), uInt(n)))) << n;
}

TEST(PngWriter, RefusesImagesWithoutMatchingPixels) {
    Image empty;
    Image short_pixels = pattern_image(4, 4);
    short_pixels.rgba.pop_back();
    Image no_rows = pattern_image(4, 4);
    no_rows.height = 0;
    for (const Image* img : {&empty, &short_pixels, &no_rows}) {
        // Starting from true proves that the writer's result was stored. The empty file proves
        // that the refusal came before even the signature was written.
        bool ok = true;
        EXPECT_TRUE(png_bytes(*img, &ok).empty());
        EXPECT_FALSE(ok);
    }
    EXPECT_FALSE(png_write_image(nullptr, pattern_image(1, 1)));
}
