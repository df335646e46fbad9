// Candidate search over uploads and texture pages: palette checks and ranges, ST
// de-duplication, ambiguity, layering order and the query cache.
#include <gtest/gtest.h>

#include "render/textures/capture_fixture.h"
#include "render/textures/page_candidates.h"
#include "render/textures/replacement_index.h"
#include "render/textures/texhash.h"

namespace {

// A P4 upload of 16 x 16 words at (64, 0) with a 16-entry palette at (0, 480).
DumpKey p4_upload_key(CaptureFixture& f, uint8_t pmin, uint8_t pmax, uint8_t semi) {
    // Hashes what VRAM holds at the moment of the call, so setup must run first and any change
    // meant to break the match must come later. 16 words of 4-bit texels make the region 64 texels
    // wide.
    DumpKey k;
    k.texture_hash = texhash_vram_rect(f.vram.data(), f.vram.size(), 64, 0, 16, 16);
    k.mode = 0, k.width = 16, k.height = 16, k.region_width = 64, k.region_height = 16;
    k.palette_min = pmin, k.palette_max = pmax, k.semi_transparent = semi;
    // A partial range sets only the count; hashing still starts at the first entry. For 3..5 that
    // is 5 - 3 + 1 = 3 entries, numbers 0 to 2.
    k.palette_hash = texhash_halfwords(&f.vram[480 * 1024], pmin == 0 && pmax == 15 ? 16 : pmax - pmin + 1);
    return k;
}

void setup(CaptureFixture& f) {
    // Every palette entry differs, so hashing entries 0..2 cannot be mistaken for hashing 3..5.
    for (int i = 0; i < 16; i++) f.vram[480 * 1024 + i] = uint16_t(0x100 + i);
    f.fill(64, 0, 16, 16, 0x4321);
    ASSERT_EQ(f.upload(64, 0, 16, 16), 1);
}

// Searches for a draw of texels 0..63 by 0..15, exactly the upload's area. Returns 1 for a match,
// 0 for none and 2 for an ambiguous name; out is replaced each time, so nothing of an earlier
// search stays in it.
int search(CaptureFixture& f, int semi, std::vector<ReplacementCandidate>* out) {
    ReplacementCandidate list[kCandidatesMax];
    uint64_t n = 0;
    // The cast allows taking the address of the returned region, which lives until this statement
    // ends and so outlasts the call.
    const int r = texpack_page_candidates(f.pack, &(const SampledRegion&)f.region(64, 0, 0, 0, 63, 15), semi, list,
                                          kCandidatesMax, &n);
    out->assign(list, list + n);
    return r;
}

}  // namespace

TEST(PageCandidates, PaletteRangesAndMismatches) {
    struct Case { uint8_t pmin, pmax; bool corrupt; int result; };
    const Case cases[] = {
        {0, 15, false, 1},  // whole palette
        {3, 5, false, 1},   // hashes the first three entries, not entries 3..5
        {0, 15, true, 0},   // palette changed since the key was made
    };
    for (const Case& c : cases) {
        CaptureFixture f;
        setup(f);
        texpack_index_add(*f.pack, p4_upload_key(f, c.pmin, c.pmax, 0), "a.png");
        // Flips one bit after the key was made. The texels still match, so only the palette check
        // can turn the entry down.
        if (c.corrupt) f.vram[480 * 1024] ^= 1;
        std::vector<ReplacementCandidate> list;
        // The casts print the bounds as numbers; a uint8_t would be streamed as a character.
        EXPECT_EQ(search(f, 0, &list), c.result) << int(c.pmin) << ".." << int(c.pmax);
        if (c.result == 1) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].clip_u, 0);
            EXPECT_EQ(list[0].clip_w, 64);
            EXPECT_EQ(list[0].entry, 1u);
        }
    }
}

// The two keys differ only in the blending flag, so both match the same texels and the flag of the
// draw has to pick one.
TEST(PageCandidates, StTwinsCollapseToTheDrawsBlending) {
    for (int semi : {0, 1}) {
        CaptureFixture f;
        setup(f);
        texpack_index_add(*f.pack, p4_upload_key(f, 0, 15, 0), "plain.png");
        texpack_index_add(*f.pack, p4_upload_key(f, 0, 15, 1), "st.png");
        std::vector<ReplacementCandidate> list;
        ASSERT_EQ(search(f, semi, &list), 1);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].semi_transparent, semi);
        // The answer is cached per blending flag; an overwrite of the page drops it.
        EXPECT_EQ(f.pack->page_query_cache.size(), 1u);
        ASSERT_EQ(search(f, semi, &list), 1);
        EXPECT_EQ(f.pack->page_query_cache.size(), 1u);
        // Row 100 is far below the upload's rows 0..15 but on the same texture page, so the cached
        // answer goes although no uploaded texel changed.
        texpack_capture_write(f.pack, 70, 100, 1, 1);
        EXPECT_TRUE(f.pack->page_query_cache.empty());
    }
}

TEST(PageCandidates, AmbiguousEntryAndPagesFirst) {
    CaptureFixture f;
    setup(f);
    DumpKey page;
    // Only 8 words are hashed, which is 32 texels: the page entry covers the left half of the
    // draw.
    page.texture_hash = texhash_vram_rect(f.vram.data(), f.vram.size(), 64, 0, 8, 16);
    page.is_page = 1, page.mode = 0, page.width = 256, page.height = 256;
    page.region_width = 32, page.region_height = 16, page.palette_max = 15;
    page.palette_hash = texhash_halfwords(&f.vram[480 * 1024], 16);
    texpack_index_add(*f.pack, p4_upload_key(f, 0, 15, 0), "upload.png");
    texpack_index_add(*f.pack, page, "page.png");
    std::vector<ReplacementCandidate> list;
    ASSERT_EQ(search(f, 0, &list), 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].is_page, 1);
    EXPECT_EQ(list[0].clip_w, 32);
    EXPECT_EQ(list[1].is_page, 0);

    ReplacementCandidate one;
    const SampledRegion r = f.region(64, 0, 0, 0, 63, 15);
    // The page entry comes first in the list but is 32 texels wide, so only the upload covers all
    // 64 columns.
    EXPECT_EQ(texpack_covering_candidate(f.pack, &r, &one), 1);
    EXPECT_EQ(one.is_page, 0);

    texpack_index_add(*f.pack, page, "page-again.png");  // same name twice: ambiguous
    // Drops the answer stored by the first search, so the next one has to look at the doubled
    // name.
    f.pack->page_query_cache.clear();
    // One ambiguous name empties the whole result, even though the upload entry alone would still
    // match.
    EXPECT_EQ(search(f, 0, &list), 2);
    EXPECT_TRUE(list.empty());
}
