// The stored-block PNG writer: block layout, chunk framing and that standard readers decode what
// it writes, and that a file only appears once it is complete.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <zlib.h>

#include "common/stb_image_quiet.h"

#include "common/temp_dir.h"
#include "platform/fs.h"
#include "render/png_writer.h"

namespace {

// Encodes images and takes the PNG bytes apart by hand, then has stb_image and zlib read them
// independently. Fixed offsets carry most checks: the signature ends at 8, the IDAT length is at
// 33, its type at 37 and its zlib stream at 41. Chunk lengths are big-endian, which this helper
// reads, while the stored-block lengths inside the stream are little-endian. The file tests then
// compare the stream and path writers with the in-memory encoder and check what a failed write
// leaves on disk.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::vector<uint8_t> pattern(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // Multiplying by 7 alone would repeat every 256 bytes; adding i >> 8 breaks that period, so
    // data shifted by a whole period does not compare equal.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + (i >> 8));
    return rgb;
}

// The two vectors run in parallel, one entry per block in stream order.
struct Blocks {
    std::vector<uint32_t> lens;
    std::vector<int> finals;
};

// Walks the stored blocks of the IDAT's zlib stream.
Blocks stored_blocks(const std::vector<uint8_t>& png) {
    Blocks b;
    const uint8_t* idat = png.data() + 8 + 25;   // signature, IHDR chunk
    EXPECT_EQ(std::memcmp(idat + 4, "IDAT", 4), 0);
    const uint32_t zlen = be32(idat);
    // A chunk starts with a 4-byte length and a 4-byte type, so its data begins 8 bytes in.
    const uint8_t* z = idat + 8;
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    size_t at = 2;
    // A block needs its 5 header bytes before the 4-byte Adler-32. For a 1 x 1 image zlen is 15:
    // the walk starts at 2, steps 5 + 4 to 11 and stops exactly at 15 - 4.
    while (at + 5 <= zlen - 4) {
        const uint32_t len = z[at + 1] | uint32_t(z[at + 2]) << 8;
        const uint32_t nlen = z[at + 3] | uint32_t(z[at + 4]) << 8;
        EXPECT_EQ(len ^ 0xFFFF, nlen);
        b.lens.push_back(len);
        // The whole first byte is kept, not just its low bit: a stored block has type bits of
        // zero, so with zero padding the byte is 1 for the last block and 0 before it.
        b.finals.push_back(z[at]);
        at += 5 + len;
    }
    EXPECT_EQ(at, size_t(zlen - 4)) << "Adler-32 follows the last block";
    return b;
}

void expect_decodes(const std::vector<uint8_t>& png, const std::vector<uint8_t>& rgb, int w, int h) {
    int dw = 0, dh = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(png.data(), int(png.size()), &dw, &dh, &n, 3);
    // A failed ASSERT returns from this helper only, which is enough to keep the null pointer out
    // of the memcmp; the calling test carries on.
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(std::memcmp(px, rgb.data(), rgb.size()), 0);
    stbi_image_free(px);
}

struct BlockCase {
    int w, h;
    // Left empty when the exact lengths are not compared; the total and the full size of the
    // earlier blocks are checked regardless.
    std::vector<uint32_t> lens;
};

TEST(PngWriter, RawDataIsSplitIntoStoredBlocksOfAtMost65535Bytes) {
    const BlockCase cases[] = {
        {1, 1, {4}},                  // 1 filter byte + 3
        {28, 771, {65535}},           // (84 + 1) * 771 = 65,535: one block
        {5, 4096, {65535, 1}},        // (15 + 1) * 4096 = 65,536: a 1-byte second block
        {100, 700, {}},               // 210,700 raw bytes: three full blocks and a tail
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::vector<uint8_t> rgb = pattern(c.w, c.h);
        std::vector<uint8_t> png;
        ASSERT_TRUE(png_encode_rgb(rgb.data(), c.w, c.h, png));
        const Blocks b = stored_blocks(png);
        // Each row carries one filter byte ahead of its pixels. For 100 x 700 that is 301 x 700 =
        // 210,700 = 3 x 65,535 + 14,095.
        const uint64_t raw = uint64_t(c.w * 3 + 1) * c.h;
        uint64_t total = 0;
        for (uint32_t l : b.lens) total += l;
        EXPECT_EQ(total, raw);
        for (size_t i = 0; i + 1 < b.lens.size(); ++i) EXPECT_EQ(b.lens[i], 65535u);
        if (!c.lens.empty()) {
            EXPECT_EQ(b.lens, c.lens);
        }
        for (size_t i = 0; i < b.finals.size(); ++i) EXPECT_EQ(b.finals[i], i + 1 == b.finals.size() ? 1 : 0);
        expect_decodes(png, rgb, c.w, c.h);
    }
}

TEST(PngWriter, OnePixelIsSeventyTwoBytes) {
    const uint8_t rgb[3] = {0x12, 0x34, 0x56};
    std::vector<uint8_t> png;
    ASSERT_TRUE(png_encode_rgb(rgb, 1, 1, png));
    ASSERT_EQ(png.size(), 72u);
    // Chunk lengths: IHDR 13 (25 in all), IDAT 15 (27: header 2, one final block 5 + 4, Adler 4),
    // IEND 0 (12).
    EXPECT_EQ(be32(png.data() + 8), 13u);
    EXPECT_EQ(be32(png.data() + 33), 15u);
    EXPECT_EQ(std::memcmp(png.data() + 37, "IDAT", 4), 0);
    // Header, final-block byte, length 4 and its complement, then the filter byte and the pixel.
    // The Adler-32 low half is 1 + 0x12 + 0x34 + 0x56 = 157 = 0x9D; the high half sums the running
    // values 1 + 19 + 71 + 157 = 248 = 0xF8.
    const uint8_t zlib[15] = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x12, 0x34, 0x56,
                              0x00, 0xF8, 0x00, 0x9D};   // Adler-32 of 00 12 34 56
    EXPECT_EQ(std::memcmp(png.data() + 41, zlib, 15), 0);
    EXPECT_EQ(be32(png.data() + 60), 0u);
    EXPECT_EQ(std::memcmp(png.data() + 64, "IEND", 4), 0);
}

TEST(PngWriter, ARandomFrameDecodesExactlyAndItsStreamInflates) {
    const int w = 640, h = 480;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // The fixed seed makes a failure repeatable, since mt19937 gives the same sequence on every
    // platform.
    std::mt19937 rng(12345);
    for (uint8_t& b : rgb) b = uint8_t(rng());
    std::vector<uint8_t> png;
    ASSERT_TRUE(png_encode_rgb(rgb.data(), w, h, png));
    expect_decodes(png, rgb, w, h);
    // zlib inflates the IDAT stream to the filtered rows and accepts its Adler-32.
    const uint32_t zlen = be32(png.data() + 33);
    // One byte larger than expected, so a stream that is a byte too long shows up as a wrong
    // raw_len.
    std::vector<uint8_t> raw(size_t(w * 3 + 1) * h + 1);
    uLongf raw_len = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &raw_len, png.data() + 41, zlen), Z_OK);
    ASSERT_EQ(raw_len, uLongf(w * 3 + 1) * h);
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(raw[size_t(y) * (w * 3 + 1)], 0) << "filter byte of row " << y;
        // Filter 0 leaves the row bytes unchanged, so they compare directly, but the strides
        // differ: 1921 bytes per row in raw and 1920 in rgb.
        ASSERT_EQ(std::memcmp(&raw[size_t(y) * (w * 3 + 1) + 1], &rgb[size_t(y) * w * 3], size_t(w) * 3), 0) << y;
    }
}

TEST(PngWriter, SignatureHeaderAndTheFixedEndChunk) {
    const std::vector<uint8_t> rgb = pattern(3, 2);
    std::vector<uint8_t> png;
    ASSERT_TRUE(png_encode_rgb(rgb.data(), 3, 2, png));
    const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_EQ(std::memcmp(png.data(), sig, 8), 0);
    EXPECT_EQ(be32(png.data() + 8), 13u);
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ(be32(png.data() + 16), 3u);
    EXPECT_EQ(be32(png.data() + 20), 2u);
    // Bit depth 8, colour type 2 for RGB, then default compression, default filtering and no
    // interlacing.
    const uint8_t tail[5] = {8, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(png.data() + 24, tail, 5), 0);
    // IEND has no data, so its CRC covers only the type and is the same in every PNG.
    const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GE(png.size(), 12u);
    EXPECT_EQ(std::memcmp(png.data() + png.size() - 12, iend, 12), 0);
}

TEST(PngWriter, StreamAndFileEntryPointsWriteTheSameBytes) {
    ScopedTempDir dir;
    const std::vector<uint8_t> rgb = pattern(17, 9);
    std::vector<uint8_t> expected;
    ASSERT_TRUE(png_encode_rgb(rgb.data(), 17, 9, expected));
    const std::string a = dir / "a.png", b = dir / "b.png";
    std::FILE* f = std::fopen(a.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(png_write_rgb(f, rgb.data(), 17, 9), 1);
    // The stream writer leaves the file open for its caller. It has to be closed before the read
    // below, or buffered bytes might not be on disk yet.
    std::fclose(f);
    EXPECT_EQ(png_write_file(b, rgb.data(), 17, 9), 1);
    std::vector<uint8_t> got_a, got_b;
    ASSERT_TRUE(fs_read_file(a, got_a, 1 << 20));
    ASSERT_TRUE(fs_read_file(b, got_b, 1 << 20));
    EXPECT_EQ(got_a, expected);
    EXPECT_EQ(got_b, expected);
}

TEST(PngWriter, BadImagesAndFailedWritesLeaveNoFile) {
    ScopedTempDir dir;
    const std::vector<uint8_t> rgb = pattern(2, 2);
    std::vector<uint8_t> png;
    EXPECT_FALSE(png_encode_rgb(rgb.data(), 0, 2, png));
    EXPECT_FALSE(png_encode_rgb(nullptr, 2, 2, png));
    const std::string bad = dir / "empty.png";
    EXPECT_EQ(png_write_file(bad, rgb.data(), 2, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(bad));
    // The final rename fails: neither the target nor a temporary is left behind.
    const std::string target = dir / "shot.png";
    // The rename goes through a global function pointer, so the test can make just that last step
    // fail. The pointer must be restored before anything else writes a file.
    int (*saved)(const char*, const char*) = fs_atomic_rename;
    fs_atomic_rename = [](const char*, const char*) { return -1; };
    EXPECT_EQ(png_write_file(target, rgb.data(), 2, 2), 0);
    fs_atomic_rename = saved;
    // Checking the whole folder rather than the target name also catches a leftover temporary,
    // whatever it is called.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // A folder that does not exist.
    EXPECT_EQ(png_write_file(dir / "missing/x.png", rgb.data(), 2, 2), 0);
}

}  // namespace
