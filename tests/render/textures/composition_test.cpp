// Composition: scaling, the alpha rules of ST and plain replacements, the size refusal and the
// base taken from VRAM through the palette.
#include <cstring>
#include <filesystem>

#include "render/textures/composition.h"
#include "render/textures/session_fixture.h"

namespace {

struct CompositionTest : SessionTest {
    void SetUp() override {
        SessionTest::SetUp();
        std::filesystem::create_directories(dir("pack") / "replacements");
        ASSERT_EQ(open(dir("pack"), 1, 0), 1);
    }
    SampledRegion region(uint8_t mode, uint8_t u1, uint8_t v1) {
        SampledRegion r;
        r.mode = mode, r.u_max = u1, r.v_max = v1, r.clut_y = 480;
        r.vram = vram.data(), r.vram_pixels = 0x80000;
        return r;
    }
};

ReplacementCandidate cover(int32_t u, int32_t v, uint16_t w, uint16_t h, uint8_t st) {
    ReplacementCandidate c;
    c.entry = 1, c.origin_u = u, c.origin_v = v, c.cover_w = w, c.cover_h = h;
    c.clip_u = u, c.clip_v = v, c.clip_w = w, c.clip_h = h, c.semi_transparent = st;
    return c;
}

ImageRef ref_of(const std::vector<uint32_t>& px, uint32_t w, uint32_t h) {
    ImageRef r;
    r.pixels = reinterpret_cast<const uint8_t*>(px.data());
    r.width = w, r.height = h, r.stride = w * 4;
    return r;
}

std::shared_ptr<Composition> compose(const SampledRegion& r, const ReplacementCandidate& c, const ImageRef& img) {
    SampleKey key;
    uint16_t palette[256];
    texpack_composition_key(r, &c, 1, key, palette);
    return texpack_compose(r, &c, &img, 1, std::move(key), palette);
}

}  // namespace

TEST_F(CompositionTest, StAndPlainAlphaRules) {
    struct Case { uint32_t rgba; uint8_t st; uint32_t expect; };
    const Case cases[] = {
        {0xFA000000, 1, 0x00000000},  // ST (0, 0, 0, 250): transparent
        {0xFA00000A, 1, 0xFF00000A},  // ST (10, 0, 0, 250): opaque
        {0x6400000A, 1, 0x8000000A},  // ST (10, 0, 0, 100): half
        {0xF200000A, 1, 0x8000000A},  // ST alpha 242: still half, the last value that is
        {0xF300000A, 1, 0xFF00000A},  // ST alpha 243: opaque, the first value that is
        {0x7F00000A, 0, 0x00000000},  // plain alpha 127: transparent
        {0x6400000A, 0, 0x00000000},  // plain, alpha below 128: transparent
        {0x8000000A, 0, 0xFF00000A},
    };
    uint64_t entry = 0;
    for (const Case& c : cases) {
        const std::vector<uint32_t> px(4, c.rgba);
        ReplacementCandidate cand = cover(0, 0, 2, 2, c.st);
        cand.entry = ++entry;  // the key names the entry, not its pixels
        auto comp = compose(region(2, 7, 7), cand, ref_of(px, 2, 2));
        ASSERT_TRUE(comp) << std::hex << c.rgba;
        uint32_t got;
        std::memcpy(&got, &comp->rgba[0], 4);
        EXPECT_EQ(got, c.expect) << std::hex << c.rgba;
    }
}

TEST_F(CompositionTest, ScaleBaseAndRefusal) {
    vram[0] = 0x8000;  // black, half alpha in the base
    vram[1] = 0x0000;  // transparent
    const std::vector<uint32_t> px(4 * 4, 0xFF0000FF);
    // A 4 x 4 image over 2 x 2 texels: scale 2 for the 8 x 8 region.
    auto comp = compose(region(2, 7, 7), cover(4, 4, 2, 2, 0), ref_of(px, 4, 4));
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->width, 16u);
    EXPECT_EQ(comp->height, 16u);
    EXPECT_EQ(comp->rgba[3], 128);                           // texel (0, 0)
    EXPECT_EQ(comp->rgba[2 * 4 + 3], 0);                     // texel (1, 0)
    EXPECT_EQ(comp->rgba[(9 * 16 + 9) * 4], 0xFF);           // inside the cover
    EXPECT_NE(comp->id >> 63, 0u);
    // W = 256 at scale 33: 8448 > 8192.
    const std::vector<uint32_t> wide(33, 0xFF0000FF);
    EXPECT_FALSE(compose(region(2, 255, 0), cover(0, 0, 1, 1, 0), ref_of(wide, 33, 1)));
}

TEST_F(CompositionTest, StillLoadingThenFullMaskAndEviction) {
    const std::vector<uint32_t> px(4, 0xFF0000FF);
    ReplacementCandidate cand[2] = {cover(0, 0, 2, 2, 0), cover(2, 0, 2, 2, 0)};
    cand[1].entry = 2;
    const SampledRegion r = region(2, 3, 1);
    ImageRef images[2] = {ref_of(px, 2, 2), ImageRef{}};  // the second still loading
    SampleKey key;
    uint16_t palette[256];
    texpack_composition_key(r, cand, 2, key, palette);
    auto partial = texpack_compose(r, cand, images, 2, SampleKey(key), palette);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->present_mask, 1u);
    EXPECT_EQ(partial->rgba[2 * 4], 0);  // texel (2, 0) shows the VRAM base
    EXPECT_FALSE(texpack_find_composition(key, 3));
    images[1] = ref_of(px, 2, 2);
    auto full = texpack_compose(r, cand, images, 2, SampleKey(key), palette);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->present_mask, 3u);
    EXPECT_EQ(full->rgba[2 * 4], 0xFF);
    EXPECT_EQ(texpack_find_composition(key, 3), full);

    // 256 more distinct compositions: the least recently used (the partial one) goes first.
    for (uint64_t i = 0; i < 255; i++) {
        ReplacementCandidate c = cover(0, 0, 2, 2, 0);
        c.entry = 100 + i;
        ASSERT_TRUE(compose(r, c, ref_of(px, 2, 2)));
    }
    EXPECT_EQ(g_texpack_session->compositions.size(), 256u);
    EXPECT_FALSE(texpack_find_composition(key, 1));
    EXPECT_TRUE(texpack_find_composition(key, 3));
}

TEST_F(CompositionTest, PaletteKeyWrapsAtTheRightEdge) {
    for (int i = 0; i < 256; i++) vram[480 * 1024 + ((1020 + i) & 1023)] = uint16_t(i + 1);
    SampledRegion r = region(1, 7, 7);
    r.clut_x = 1020;
    SampleKey key;
    uint16_t palette[256];
    texpack_composition_key(r, nullptr, 0, key, palette);
    EXPECT_EQ(palette[3], 4);
    EXPECT_EQ(palette[4], 5);  // from column 0
    EXPECT_EQ(key.size(), 5u);
}
