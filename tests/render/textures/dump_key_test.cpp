// Texture key names: round trips through the writer and parser, the parser's leniency and its
// refusals.
#include <gtest/gtest.h>

#include <string>

#include "render/textures/dump_key.h"

namespace {

DumpKey make(uint8_t is_page, uint8_t mode, uint8_t semi, uint16_t w, uint16_t h, uint16_t x, uint16_t y,
             uint16_t rw, uint16_t rh, uint8_t pmin = 0, uint8_t pmax = 0, uint64_t th = 0x0123456789ABCDEFull,
             uint64_t ph = 0xFEDCBA9876543210ull) {
    DumpKey k;
    k.texture_hash = th;
    k.palette_hash = mode == 2 ? 0 : ph;
    k.width = w, k.height = h, k.x = x, k.y = y, k.region_width = rw, k.region_height = rh;
    k.is_page = is_page, k.mode = mode, k.semi_transparent = semi;
    k.palette_min = pmin, k.palette_max = pmax;
    return k;
}

std::string upload_p8(const std::string& tail) {
    return "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-" + tail;
}

}  // namespace

TEST(DumpKey, EveryKindRoundTripsThroughItsName) {
    const DumpKey keys[] = {
        make(0, 0, 0, 16, 16, 0, 0, 64, 16, 0, 15),        // P4 upload
        make(0, 0, 1, 16, 16, 4, 1, 60, 15, 3, 3),         // P4 upload, ST
        make(0, 1, 0, 64, 128, 0, 0, 128, 128, 0, 255),    // P8 upload
        make(0, 1, 1, 64, 128, 2, 0, 126, 128, 7, 200),    // P8 upload, ST
        make(0, 2, 0, 1024, 512, 3, 5, 1021, 507),         // C16 upload, odd x
        make(0, 2, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0),          // C16 upload, ST, zero hash
        make(1, 0, 0, 64, 256, 0, 0, 256, 256, 0, 15),     // P4 page
        make(1, 1, 1, 128, 256, 8, 16, 32, 32, 1, 2),      // P8 page, ST
        make(1, 2, 0, 256, 256, 0, 0, 256, 256),           // C16 page
        make(1, 2, 1, 256, 256, 100, 200, 156, 56),        // C16 page, ST
    };
    for (const DumpKey& k : keys) {
        ASSERT_TRUE(dump_key_valid(k));
        std::string name = dump_key_name(k);
        ASSERT_FALSE(name.empty());
        DumpKey back;
        ASSERT_TRUE(dump_key_parse(name.c_str(), &back)) << name;
        EXPECT_EQ(back, k) << name;
        DumpKey with_ext;
        ASSERT_TRUE(dump_key_parse((name + ".PNG").c_str(), &with_ext)) << name;
        EXPECT_EQ(with_ext, k) << name;
    }
    EXPECT_EQ(dump_key_name(make(0, 1, 1, 64, 128, 0, 0, 128, 128, 0, 255)),
              "texupload-STP8-0123456789ABCDEF-FEDCBA9876543210-64x128-0-0-128x128-P0-255");
    EXPECT_EQ(dump_key_name(make(1, 2, 0, 256, 256, 0, 0, 256, 256, 0, 0, 0xAB)),
              "texpage-C16-00000000000000AB-256x256-0-0-256x256");
}

TEST(DumpKey, WriterRefusesBadArgumentsAndShortBuffers) {
    DumpKey k = make(0, 2, 0, 4, 4, 0, 0, 4, 4);
    char buf[192];
    EXPECT_FALSE(dump_key_format(nullptr, buf, sizeof buf));
    EXPECT_FALSE(dump_key_format(&k, nullptr, sizeof buf));
    EXPECT_FALSE(dump_key_format(&k, buf, 0));
    const std::string name = dump_key_name(k);
    EXPECT_FALSE(dump_key_format(&k, buf, name.size()));      // no room for the terminator
    EXPECT_TRUE(dump_key_format(&k, buf, name.size() + 1));
    EXPECT_EQ(std::string(buf), name);
    DumpKey bad = k;
    bad.width = 0;
    EXPECT_FALSE(dump_key_format(&bad, buf, sizeof buf));
    EXPECT_EQ(dump_key_name(bad), "");
}

TEST(DumpKey, ParserAcceptsLowerHexLeadingZerosAndExtensions) {
    DumpKey canonical;
    ASSERT_TRUE(dump_key_parse(upload_p8("64x128-0-0-128x128-P0-255").c_str(), &canonical));
    const std::string lenient[] = {
        "texupload-P8-0123456789abcdef-fedcba9876543210-64x128-0-0-128x128-P0-255",
        upload_p8("0064x00128-000-0-0128x128-P000-0255"),
        upload_p8("64x128-0-0-128x128-P0-255.webp"),
        upload_p8("64x128-0-0-128x128-P0-255.Jpeg"),
        upload_p8("64x128-0-0-128x128-P0-255.old.png"),  // cut at the first dot
    };
    for (const std::string& name : lenient) {
        DumpKey k;
        ASSERT_TRUE(dump_key_parse(name.c_str(), &k)) << name;
        EXPECT_EQ(k, canonical) << name;
    }
    DumpKey st_c16;
    ASSERT_TRUE(dump_key_parse("texupload-STC16-0000000000000001-8x8-3-0-5x8", &st_c16));
    EXPECT_EQ(st_c16.semi_transparent, 1);
    EXPECT_EQ(st_c16.mode, 2);
}

TEST(DumpKey, ParserRefusals) {
    const std::string long_name = upload_p8("64x128-0-0-128x128-P0-255") + std::string(193, '0');
    const std::string refused[] = {
        upload_p8("64x128-0-0-128x128-P0-255.bmp"),                 // unsupported extension
        upload_p8("64x128-0-0-128x128-P0-255.png.bmp"),             // last extension decides
        "texupload-ST-0123456789ABCDEF-FEDCBA9876543210-64x128-0-0-128x128-P0-255",  // "ST" alone
        "texupload-STC16-0000000000000001-8x8-3-0-5x8-a-b-c",       // C16 with 10 fields
        "texupload-P8-0000000000000001-8x8-0-0-8x8",                // P8 with 7 fields
        "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-16x16-0-0-64x16-P0-16",  // P4 max 16
        upload_p8("64x128-0-0-128x128-P9-8"),                       // min above max
        upload_p8("64x128-0-0-128x128-P0-256"),                     // palette index above 255
        upload_p8("64X128-0-0-128x128-P0-255"),                     // upper-case X
        upload_p8("0x128-0-0-128x128-P0-255"),                      // zero width
        upload_p8("64x128-0-0-128x0-P0-255"),                       // zero region height
        "texpage-P8-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-8x8-P0-1",   // page P8 width 64
        "texpage-P8-0123456789ABCDEF-FEDCBA9876543210-128x255-0-0-8x8-P0-1",  // page height 255
        "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-16x16-2-0-8x8-P0-1",  // P4 x = 2
        "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-16x16-1-0-8x8-P0-1",  // P8 x = 1
        "texupload-C16-0000000000000001-8x8-3-0-6x8",               // region past the area
        upload_p8("64x128-0-0-128x128-0-255"),                      // no P before palette_min
        upload_p8("64x128--0-128x128-P0-255"),                      // doubled dash
        "texupload-P8-0123456789ABCDE-FEDCBA9876543210-64x128-0-0-128x128-P0-255",  // 15 hex digits
        "texupload-P8-0123456789ABCDEG-FEDCBA9876543210-64x128-0-0-128x128-P0-255", // non-hex
        "Texupload-C16-0000000000000001-8x8-0-0-8x8",               // case matters
        "texupload-c16-0000000000000001-8x8-0-0-8x8",
        "vram-write-C16-0000000000000001-8x8-0-0-8x8",              // field 0 is "vram"
        "sub/texupload-C16-0000000000000001-8x8-0-0-8x8",
        "sub\\texupload-C16-0000000000000001-8x8-0-0-8x8",
        upload_p8("64x128-+0-0-128x128-P0-255"),                    // sign
        upload_p8("64x128- 0-0-128x128-P0-255"),                    // blank
        long_name,
        "",
    };
    for (const std::string& name : refused) {
        DumpKey k = make(0, 2, 0, 9, 9, 0, 0, 9, 9);
        const DumpKey before = k;
        EXPECT_FALSE(dump_key_parse(name.c_str(), &k)) << name;
        EXPECT_EQ(k, before) << "out written on failure: " << name;
    }
    // 193 bytes of otherwise valid name: the C16 name padded with leading zeros in x.
    std::string c16 = "texupload-C16-0000000000000001-8x8-0-0-8x8";
    std::string padded = "texupload-C16-0000000000000001-8x8-" + std::string(193 - c16.size() + 1, '0') + "-0-8x8";
    ASSERT_EQ(padded.size(), 193u);
    DumpKey k;
    EXPECT_FALSE(dump_key_parse(padded.c_str(), &k));
    padded.erase(35, 1);
    EXPECT_TRUE(dump_key_parse(padded.c_str(), &k));
    EXPECT_FALSE(dump_key_parse(nullptr, &k));
    EXPECT_FALSE(dump_key_parse(c16.c_str(), nullptr));
}

TEST(DumpKey, NumberParsersUseTheWholeString) {
    uint64_t h;
    EXPECT_TRUE(parse_hex_u64("ffffFFFFffffFFFF", &h));
    EXPECT_EQ(h, ~0ull);
    EXPECT_FALSE(parse_hex_u64("1FFFFFFFFFFFFFFFF", &h));  // 17 significant digits
    EXPECT_TRUE(parse_hex_u64("00000000000000001", &h));   // leading zeros do not overflow
    EXPECT_FALSE(parse_hex_u64("0x1", &h));
    EXPECT_FALSE(parse_hex_u64("", &h));
    uint16_t v16;
    EXPECT_TRUE(parse_u16_decimal("65535", &v16));
    EXPECT_FALSE(parse_u16_decimal("65536", &v16));
    EXPECT_TRUE(parse_u16_decimal("0000000000000000000007", &v16));
    EXPECT_EQ(v16, 7);
    EXPECT_FALSE(parse_u16_decimal("-1", &v16));
    EXPECT_FALSE(parse_u16_decimal("1 ", &v16));
    uint32_t v32;
    EXPECT_TRUE(parse_u32_decimal("4294967295", &v32));
    EXPECT_FALSE(parse_u32_decimal("4294967296", &v32));
    EXPECT_FALSE(parse_u32_decimal("99999999999999999999999", &v32));
    uint16_t a, b;
    EXPECT_TRUE(parse_size_pair("3x4", &a, &b));
    EXPECT_FALSE(parse_size_pair("3x4x5", &a, &b));
    EXPECT_FALSE(parse_size_pair("x4", &a, &b));
}

TEST(DumpKey, ImageExtensions) {
    EXPECT_TRUE(replacement_image_ext_ok("a/b.PNG"));
    EXPECT_TRUE(replacement_image_ext_ok("b.jpeg"));
    EXPECT_TRUE(replacement_image_ext_ok("x.y.WebP"));
    EXPECT_FALSE(replacement_image_ext_ok("b.bmp"));
    EXPECT_FALSE(replacement_image_ext_ok("png"));
    EXPECT_FALSE(replacement_image_ext_ok("dir.png/file"));
    EXPECT_FALSE(replacement_image_ext_ok("dir.png\\file"));
}
