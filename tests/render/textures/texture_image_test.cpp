// Replacement image decoding: one row per refusal, the decoded-size budget, pixel layout, and
// randomly damaged files of each format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include "render/textures/texture_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kBudget = 64ull << 20;

void append_to(void* ctx, void* data, int size) {
    auto* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A w x h picture with a pattern that changes along both axes; comp channels per pixel. Alpha
// never reaches 0, so lossless WebP keeps the colour under it.
Bytes pattern(int w, int h, int comp, int seed = 0) {
    Bytes px(size_t(w) * h * comp);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < comp; c++)
                px[(size_t(y) * w + x) * comp + c] =
                    c == 3 ? uint8_t(128 + ((x + y + seed) & 127)) : uint8_t(x * 7 + y * 13 + c * 50 + seed);
    return px;
}

Bytes make_png(int w, int h, int comp, int seed = 0) {
    Bytes out;
    Bytes px = pattern(w, h, comp, seed);
    EXPECT_TRUE(stbi_write_png_to_func(append_to, &out, w, h, comp, px.data(), w * comp));
    return out;
}

Bytes make_jpeg(int w, int h, int seed = 0) {
    Bytes out;
    Bytes px = pattern(w, h, 3, seed);
    EXPECT_TRUE(stbi_write_jpg_to_func(append_to, &out, w, h, 3, px.data(), 90));
    return out;
}

Bytes make_webp(int w, int h, bool lossless, int seed = 0) {
    Bytes px = pattern(w, h, 4, seed);
    uint8_t* data = nullptr;
    size_t n = lossless ? WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &data)
                        : WebPEncodeRGBA(px.data(), w, h, w * 4, 80.0f, &data);
    EXPECT_GT(n, 0u);
    Bytes out(data, data + n);
    WebPFree(data);
    return out;
}

Bytes make_animated_webp(int w, int h) {
    WebPAnimEncoderOptions opts;
    EXPECT_TRUE(WebPAnimEncoderOptionsInit(&opts));
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &opts);
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    for (int frame = 0; frame < 2; frame++) {
        WebPPicture pic;
        EXPECT_TRUE(WebPPictureInit(&pic));
        pic.width = w;
        pic.height = h;
        pic.use_argb = 1;
        Bytes px = pattern(w, h, 4, frame * 90);
        EXPECT_TRUE(WebPPictureImportRGBA(&pic, px.data(), w * 4));
        EXPECT_TRUE(WebPAnimEncoderAdd(enc, &pic, frame * 100, &config));
        WebPPictureFree(&pic);
    }
    EXPECT_TRUE(WebPAnimEncoderAdd(enc, nullptr, 200, nullptr));
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(enc, &data));
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
    return out;
}

void put_be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// Signature and IHDR only: enough for the header query, no pixel data behind it.
Bytes png_header(uint32_t w, uint32_t h) {
    Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    put_be32(b, 13);
    for (char c : std::string("IHDR")) b.push_back(uint8_t(c));
    put_be32(b, w);
    put_be32(b, h);
    b.insert(b.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    put_be32(b, 0);                      // CRC (not checked by the header query)
    put_be32(b, 0);
    for (char c : std::string("IEND")) b.push_back(uint8_t(c));
    put_be32(b, 0);
    return b;
}

void put_chunk(Bytes& png, const char* type, const Bytes& body) {
    put_be32(png, uint32_t(body.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put_be32(png, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

// An 8-bit greyscale PNG whose image data inflates to raw_bytes zero bytes, however few the
// w x h pixels need.
Bytes grey_png_inflating_to(uint32_t w, uint32_t h, size_t raw_bytes) {
    Bytes raw(raw_bytes, 0);
    uLongf packed_size = compressBound(uLong(raw.size()));
    Bytes packed(packed_size);
    EXPECT_EQ(compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9), Z_OK);
    packed.resize(packed_size);
    Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

// The JPEG up to and including its SOF0 segment: the header is complete, the picture is not.
Bytes jpeg_cut_after_sof(const Bytes& jpeg) {
    for (size_t i = 2; i + 3 < jpeg.size(); i++) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
            return Bytes(jpeg.begin(), jpeg.begin() + long(i + 2 + len));
        }
    }
    ADD_FAILURE() << "no SOF0 in the encoded JPEG";
    return {};
}

// A DHT segment whose 16 code counts claim 512 symbols (a table holds at most 256).
const Bytes kOversizedDht = {0xFF, 0xC4, 0x00, 0x13, 0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                             0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};

// The JPEG with an oversized Huffman table in front of its frame header, or in place of its
// first table after it.
Bytes jpeg_oversized_table(const Bytes& jpeg, bool before_sof) {
    Bytes out = jpeg;
    if (before_sof) {
        out.insert(out.begin() + 2, kOversizedDht.begin(), kOversizedDht.end());
        return out;
    }
    for (size_t i = 2; i + 21 < out.size(); i++) {
        if (out[i] == 0xFF && out[i + 1] == 0xC4) {
            for (size_t c = 0; c < 16; c++) out[i + 5 + c] = 0x20;
            return out;
        }
    }
    ADD_FAILURE() << "no DHT in the encoded JPEG";
    return out;
}

// The JPEG with its frame header's height set to 0 (a height given later, which the decoder
// does not take).
Bytes jpeg_height_zero(const Bytes& jpeg) {
    Bytes out = jpeg;
    for (size_t i = 2; i + 6 < out.size(); i++) {
        if (out[i] == 0xFF && out[i + 1] == 0xC0) {
            out[i + 5] = out[i + 6] = 0;
            return out;
        }
    }
    ADD_FAILURE() << "no SOF0 in the encoded JPEG";
    return out;
}

const std::vector<std::string>& known_messages() {
    static const std::vector<std::string> m = {
        "texture image is empty", "texture image exceeds 64 MiB encoded limit",
        "texture image must be PNG, JPEG, or WebP", "malformed PNG texture image header",
        "malformed JPEG texture image header", "malformed WebP texture image header",
        "animated WebP texture images are unsupported", "texture image dimensions exceed 8192 pixels per side",
        "texture image exceeds decoded RGBA budget (maximum 64 MiB)", "malformed WebP texture image payload",
        "malformed PNG/JPEG texture image payload", "texture dimensions changed during decode",
        "texture image allocation failed",
    };
    return m;
}

}  // namespace

TEST(TextureImage, EveryRefusalHasItsMessageAndLeavesNoPixels) {
    const Bytes png = make_png(8, 8, 4);
    const Bytes webp = make_webp(8, 8, true);
    Bytes huge(kTextureImageEncodedMax + 1, 0);
    std::memcpy(huge.data(), png.data(), png.size());
    Bytes broken_ihdr = png;
    broken_ihdr[12] = 'X';  // chunk type "XHDR": the first chunk is not IHDR
    Bytes bad_webp = webp;
    std::memset(bad_webp.data() + 12, 'Z', 8);  // chunk header of the bitstream
    Bytes png_payload = png;
    for (size_t i = 41; i < png_payload.size() - 12; i++) png_payload[i] ^= 0x5A;  // inside IDAT
    Bytes webp_payload = make_webp(64, 64, false);
    webp_payload.resize(webp_payload.size() / 2);

    struct Case {
        const char* what;
        Bytes data;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, "texture image is empty"},
        {"1 byte", {0x89}, "texture image must be PNG, JPEG, or WebP"},
        {"11-byte RIFF", Bytes(webp.begin(), webp.begin() + 11), "texture image must be PNG, JPEG, or WebP"},
        {"unknown signature", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, "texture image must be PNG, JPEG, or WebP"},
        {"64 MiB + 1", huge, "texture image exceeds 64 MiB encoded limit"},
        {"broken PNG IHDR", broken_ihdr, "malformed PNG texture image header"},
        {"PNG width 0", png_header(0, 16), "malformed PNG texture image header"},  // decoders refuse side 0
        {"JPEG height 0", jpeg_height_zero(make_jpeg(8, 8)), "malformed JPEG texture image header"},
        {"JPEG cut after SOI", {0xFF, 0xD8}, "malformed JPEG texture image header"},
        {"bad WebP header", bad_webp, "malformed WebP texture image header"},
        {"animated WebP", make_animated_webp(16, 16), "animated WebP texture images are unsupported"},
        {"8193 wide", png_header(8193, 1), "texture image dimensions exceed 8192 pixels per side"},
        {"8193 high", png_header(1, 8193), "texture image dimensions exceed 8192 pixels per side"},
        {"8192 x 8192", png_header(8192, 8192), "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"damaged PNG payload", png_payload, "malformed PNG/JPEG texture image payload"},
        {"damaged JPEG payload", jpeg_cut_after_sof(make_jpeg(16, 16)), "malformed PNG/JPEG texture image payload"},
        {"damaged WebP payload", webp_payload, "malformed WebP texture image payload"},
        {"image data inflating to 64 MiB for one pixel", grey_png_inflating_to(1, 1, 64u << 20),
         "malformed PNG/JPEG texture image payload"},
        {"oversized Huffman table before the frame", jpeg_oversized_table(make_jpeg(16, 16), true),
         "malformed JPEG texture image header"},
        {"oversized Huffman table after the frame", jpeg_oversized_table(make_jpeg(16, 16), false),
         "malformed PNG/JPEG texture image payload"},
    };
    for (const Case& c : cases) {
        DecodedPixels px;
        px.width = 3;
        px.rgba.assign(12, 1);
        std::string err = "stale";
        EXPECT_FALSE(texture_image_decode(c.data.empty() ? nullptr : c.data.data(), c.data.size(), kBudget, px, err))
            << c.what;
        EXPECT_EQ(err, c.message) << c.what;
        EXPECT_TRUE(px.rgba.empty()) << c.what;
        EXPECT_EQ(px.width, 0u) << c.what;
        EXPECT_EQ(px.height, 0u) << c.what;
    }
    // A non-null pointer with size 0 is empty too.
    DecodedPixels px;
    std::string err;
    EXPECT_FALSE(texture_image_decode(png.data(), 0, kBudget, px, err));
    EXPECT_EQ(err, "texture image is empty");
}

TEST(TextureImage, DecodedBudgetIsInclusive) {
    const Bytes header = png_header(4096, 4096);
    TextureImageInfo info;
    std::string err;
    ASSERT_TRUE(texture_image_probe(header.data(), header.size(), kBudget, info, err)) << err;
    EXPECT_EQ(info.width, 4096u);
    EXPECT_EQ(info.height, 4096u);
    EXPECT_EQ(info.format, 0u);
    EXPECT_FALSE(texture_image_probe(header.data(), header.size(), kBudget - 1, info, err));
    EXPECT_EQ(err, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    // Even a budget above 64 MiB does not admit more than 16M pixels.
    const Bytes wide = png_header(8192, 2049);
    EXPECT_FALSE(texture_image_probe(wide.data(), wide.size(), ~0ull, info, err));
    EXPECT_EQ(err, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");

    // A real 4096 x 4096 file decodes under a 64 MiB budget and is refused one byte below.
    const Bytes big = make_png(4096, 4096, 1);
    DecodedPixels px;
    ASSERT_TRUE(texture_image_decode(big.data(), big.size(), kBudget, px, err)) << err;
    EXPECT_EQ(px.rgba.size(), size_t(kBudget));
    EXPECT_FALSE(texture_image_decode(big.data(), big.size(), kBudget - 1, px, err));
    EXPECT_EQ(err, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    EXPECT_TRUE(px.rgba.empty());
}

TEST(TextureImage, DecodesEachFormatToTightRgbaRows) {
    // Lossless formats must reproduce the pattern exactly; JPEG and lossy WebP on average.
    struct Case {
        const char* what;
        Bytes data;
        uint32_t format;
        int comp;       // channels of the source pattern
        int tolerance;  // largest mean difference per channel
    };
    const Case cases[] = {
        {"PNG RGBA", make_png(13, 7, 4), 0, 4, 0},
        {"PNG RGB", make_png(13, 7, 3), 0, 3, 0},
        {"PNG grey", make_png(13, 7, 1), 0, 1, 0},
        {"JPEG", make_jpeg(16, 8), 1, 3, 12},
        {"WebP lossless", make_webp(13, 7, true), 2, 4, 0},
        {"WebP lossy", make_webp(16, 8, false), 2, 4, 12},
    };
    for (const Case& c : cases) {
        TextureImageInfo info;
        std::string err;
        ASSERT_TRUE(texture_image_probe_checked(c.data.data(), c.data.size(), kBudget, info, err)) << c.what << err;
        EXPECT_EQ(info.format, c.format) << c.what;
        DecodedPixels px;
        ASSERT_TRUE(texture_image_decode(c.data.data(), c.data.size(), kBudget, px, err)) << c.what << ": " << err;
        EXPECT_TRUE(err.empty());
        ASSERT_EQ(px.width, info.width) << c.what;
        ASSERT_EQ(px.height, info.height) << c.what;
        ASSERT_EQ(px.rgba.size(), size_t(px.width) * px.height * 4) << c.what;
        const Bytes src = pattern(int(px.width), int(px.height), c.comp);
        long total = 0;
        for (size_t i = 0; i < size_t(px.width) * px.height; i++) {
            for (int ch = 0; ch < 4; ch++) {
                int want;
                if (c.comp == 1) want = ch < 3 ? src[i] : 255;            // grey: A = 255
                else if (c.comp == 3) want = ch < 3 ? src[i * 3 + ch] : 255;
                else want = src[i * 4 + ch];
                total += std::abs(int(px.rgba[i * 4 + ch]) - want);
            }
        }
        EXPECT_LE(total / long(px.rgba.size()), c.tolerance) << c.what;
    }
}

TEST(TextureImage, ImageDataOfTheRightSizeDecodes) {
    // The same construction as the inflate bomb, sized right: one filter byte per row.
    const Bytes png = grey_png_inflating_to(3, 2, 2 * (1 + 3));
    DecodedPixels px;
    std::string err;
    ASSERT_TRUE(texture_image_decode(png.data(), png.size(), kBudget, px, err)) << err;
    Bytes black;
    for (int i = 0; i < 6; i++) black.insert(black.end(), {0, 0, 0, 255});
    EXPECT_EQ(px.rgba, black);
}

TEST(TextureImage, CheckedProbeTouchesInfoOnlyOnSuccess) {
    const Bytes bad = {0xFF, 0xD8};
    TextureImageInfo info{5, 6, 7};
    std::string err = "stale";
    EXPECT_FALSE(texture_image_probe_checked(bad.data(), bad.size(), kBudget, info, err));
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.height, 0u);
    EXPECT_EQ(info.format, 0u);
    EXPECT_EQ(err, "malformed JPEG texture image header");
}

TEST(TextureImage, RandomlyDamagedFilesAreRefusedOrDecoded) {
    const char* seed_text = std::getenv("TEXTURE_FUZZ_SEED");  // other seeds for longer local runs
    const char* count_text = std::getenv("TEXTURE_FUZZ_COUNT");
    std::mt19937 rng(seed_text ? unsigned(std::atoi(seed_text)) : 20261217u);
    const int count = count_text ? std::atoi(count_text) : 300;
    const Bytes originals[3] = {make_png(24, 19, 4, 3), make_jpeg(24, 19, 5), make_webp(24, 19, true, 9)};
    const Bytes lossy = make_webp(24, 19, false, 11);
    const auto& messages = known_messages();
    int refused = 0, decoded = 0;
    for (int n = 0; n < count; n++) {
        const int kind = n % 3;
        Bytes data = (kind == 2 && n % 2) ? lossy : originals[kind];
        const int mode = int(rng() % 3);
        if (mode != 1) {  // flip a few bytes anywhere past the signature
            const int flips = 1 + int(rng() % 8);
            for (int f = 0; f < flips; f++) data[4 + rng() % (data.size() - 4)] ^= uint8_t(1 + rng() % 255);
        }
        if (mode != 0) data.resize(2 + rng() % (data.size() - 2));  // cut short
        DecodedPixels px;
        std::string err;
        if (texture_image_decode(data.data(), data.size(), kBudget, px, err)) {
            decoded++;
            EXPECT_EQ(px.rgba.size(), size_t(px.width) * px.height * 4) << "file " << n;
        } else {
            refused++;
            EXPECT_TRUE(px.rgba.empty()) << "file " << n;
            EXPECT_NE(std::find(messages.begin(), messages.end(), err), messages.end()) << "file " << n << ": " << err;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(refused + decoded, count);
}

namespace {

Bytes read_fixture(const char* name) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/render/textures/fixtures/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The JPEG without every segment of one marker (DHT 0xC4, DQT 0xDB).
Bytes jpeg_without(const Bytes& jpeg, uint8_t marker) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    size_t i = 2;
    while (i + 3 < jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] != marker) out.insert(out.end(), jpeg.begin() + long(i), jpeg.begin() + long(i + 2 + len));
        i += 2 + len;
    }
    out.insert(out.end(), jpeg.begin() + long(i), jpeg.end());
    return out;
}

// The JPEG whose scan asks for Huffman tables 3 (never defined) for its first component.
Bytes jpeg_scan_table_undefined(const Bytes& jpeg) {
    Bytes out = jpeg;
    for (size_t i = 2; i + 6 < out.size(); i++) {
        if (out[i] == 0xFF && out[i + 1] == 0xDA) {
            out[i + 6] = 0x33;
            return out;
        }
    }
    ADD_FAILURE() << "no SOS in the encoded JPEG";
    return out;
}

}  // namespace

// A scan decoded with tables no segment defined reads memory that was never written: refused
// before the decoder sees it, whether the tables are missing altogether, one of them is, or the
// quantisation table is. The two reproducers are files found by fuzzing.
TEST(TextureImage, ScansThatUseUndefinedTablesAreRefused) {
    const Bytes good = make_jpeg(16, 16);
    struct Case {
        const char* what;
        Bytes data;
    };
    const Case cases[] = {
        {"fuzzed: no DHT at all", read_fixture("jpeg-no-dht.jpg")},
        {"fuzzed: no DQT, DC prediction overflowing", read_fixture("jpeg-dc-overflow.jpg")},
        {"DHT segments removed", jpeg_without(good, 0xC4)},
        {"DQT segments removed", jpeg_without(good, 0xDB)},
        {"scan names table 3", jpeg_scan_table_undefined(good)},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.data.size(), 20u) << c.what;
        DecodedPixels px;
        std::string err;
        EXPECT_FALSE(texture_image_decode(c.data.data(), c.data.size(), kBudget, px, err)) << c.what;
        EXPECT_EQ(err, "malformed PNG/JPEG texture image payload") << c.what;
        EXPECT_TRUE(px.rgba.empty()) << c.what;
    }
    DecodedPixels px;
    std::string err;
    EXPECT_TRUE(texture_image_decode(good.data(), good.size(), kBudget, px, err)) << err;
    EXPECT_EQ(px.width, 16u);
}
