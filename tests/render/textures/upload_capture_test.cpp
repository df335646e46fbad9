// Upload capture over a synthetic VRAM: overwrites that cut or drop snapshots, coalescing,
// copies converted into uploads, the VRAM edges and the byte budget, and carry-over at reload.
#include <gtest/gtest.h>

#include "render/textures/capture_fixture.h"
#include "render/textures/dump_history.h"

// Drives the capture calls over a made-up VRAM and checks the two lists they maintain: snapshots,
// which are rectangles still valid in VRAM, and pending sources, which hold the pixels. Several
// snapshots can share one source after a cut, and a source goes once its snapshots are gone.
// Options are set on the pack before the first upload, since they decide whether an overwrite
// cuts, a neighbour merges or a copy is taken as an upload. Copies need a begin call before VRAM
// changes and an end call after it.
TEST(UploadCapture, PartialOverdrawPerSplitLimit) {
    struct Case { uint16_t splits; size_t snapshots; size_t pending; };
    // With no splits allowed, a partial overwrite drops the whole upload and its source. With one,
    // the 4 x 4 hole at (70, 10) leaves four pieces around it.
    const Case cases[] = {{0, 0, 0}, {1, 4, 1}};
    for (const Case& c : cases) {
        CaptureFixture f;
        f.pack->options.MaxVRAMWriteSplits = c.splits;
        ASSERT_EQ(f.upload(64, 0, 32, 32), 1);
        texpack_capture_write(f.pack, 70, 10, 4, 4);
        EXPECT_EQ(f.pack->upload_snapshots.size(), c.snapshots) << "splits " << c.splits;
        EXPECT_EQ(f.pack->pending_sources.size(), c.pending) << "splits " << c.splits;
        for (const UploadSnapshot& s : f.pack->upload_snapshots) {
            EXPECT_EQ(s.splits, 1u);
            // The pieces share the one pending source; cutting does not copy the pixels.
            EXPECT_EQ(s.source.get(), f.pack->pending_sources.front().get());
        }
        if (c.splits == 1) {  // a piece overwritten again is dropped
            // Row 0 lies in the piece above the hole alone. That piece has already used its one
            // split, so it is dropped instead of cut, and three remain.
            texpack_capture_write(f.pack, 64, 0, 32, 1);
            EXPECT_EQ(f.pack->upload_snapshots.size(), 3u);
        }
    }
}

TEST(UploadCapture, CoalescesRightAndBelowUntilSampled) {
    struct Case { uint32_t x, y, w, h; bool sample_first; size_t sources; uint32_t merged_w, merged_h; };
    // The limits bound the upload being added, not the merged result: a width of 16 is accepted at
    // a limit of 16 although the sum is 48, while 32 is refused.
    const Case cases[] = {
        {96, 0, 16, 32, false, 1, 48, 32},  // to the right, within the width limit
        {64, 32, 32, 8, false, 1, 32, 40},  // below, within the height limit
        {96, 0, 32, 32, false, 2, 32, 32},  // wider than the limit
        {96, 0, 16, 32, true, 2, 16, 32},   // the first upload was sampled
    };
    for (const Case& c : cases) {
        CaptureFixture f;
        f.pack->options.MaxVRAMWriteCoalesceWidth = 16;
        f.pack->options.MaxVRAMWriteCoalesceHeight = 8;
        f.pack->options.DumpC16Textures = true;
        ASSERT_EQ(f.upload(64, 0, 32, 32), 1);
        if (c.sample_first) f.sample(f.region(64, 2, 0, 0, 7, 7));
        ASSERT_EQ(f.upload(c.x, c.y, c.w, c.h), 1);
        EXPECT_EQ(f.pack->pending_sources.size(), c.sources) << c.x << "," << c.y;
        // The newest snapshot shows the merged size after a merge, and the second upload's own
        // size when the two stayed apart.
        const Source& last = *f.pack->upload_snapshots.back().source;
        EXPECT_EQ(last.width, c.merged_w) << c.x << "," << c.y;
        EXPECT_EQ(last.height, c.merged_h) << c.x << "," << c.y;
    }
}

TEST(UploadCapture, EdgesAndResets) {
    CaptureFixture f;
    f.pack->options.MaxVRAMWriteSplits = 1;
    // 1020 + 8 = 1028 runs past the VRAM width of 1024.
    EXPECT_EQ(f.upload(1020, 0, 8, 8), 0);  // wraps: not captured
    EXPECT_TRUE(f.pack->upload_snapshots.empty());

    ASSERT_EQ(f.upload(1000, 40, 24, 8), 1);
    ASSERT_EQ(f.upload(0, 40, 26, 8), 1);
    ASSERT_EQ(f.upload(100, 40, 8, 8), 1);
    // 1000 + 50 runs 26 past the edge. Both pieces cover their uploads fully, so nothing is left
    // to split even with one split allowed, and the upload at x 100 is untouched.
    texpack_capture_write(f.pack, 1000, 40, 50, 8);  // two pieces: (1000, 24) and (0, 26)
    ASSERT_EQ(f.pack->upload_snapshots.size(), 1u);
    EXPECT_EQ(f.pack->upload_snapshots[0].x, 100u);

    const uint64_t gen = f.pack->capture_generation;
    texpack_capture_write(f.pack, 0, 0, 1024, 512);  // drops what it overlaps, no reset
    EXPECT_TRUE(f.pack->upload_snapshots.empty());
    EXPECT_EQ(f.pack->capture_generation, gen + 1);

    ASSERT_EQ(f.upload(100, 40, 8, 8), 1);
    // One pixel wider than VRAM. The write covers row 0 only and the upload lies at row 40, so its
    // removal shows a reset and not an overlap.
    texpack_capture_write(f.pack, 0, 0, 1025, 1);  // resets
    EXPECT_TRUE(f.pack->upload_snapshots.empty());
    EXPECT_TRUE(f.pack->pending_sources.empty());
    EXPECT_EQ(f.pack->pending_source_bytes, 0u);
}

TEST(UploadCapture, ByteBudgetEvictsThenRefuses) {
    CaptureFixture f;
    // One upload takes 64 * 64 * 2 = 8192 bytes, so the budget is 16384 and a third upload has to
    // push one out.
    f.pack->hash_cache_bytes_max = 64 * 64 * 2 * 2;  // room for two 64 x 64 uploads
    ASSERT_EQ(f.upload(0, 0, 64, 64), 1);
    ASSERT_EQ(f.upload(64, 0, 64, 64), 1);
    ASSERT_EQ(f.upload(128, 0, 64, 64), 1);  // evicts the oldest
    ASSERT_EQ(f.pack->pending_sources.size(), 2u);
    EXPECT_EQ(f.pack->pending_sources.front()->x, 64u);
    EXPECT_EQ(f.pack->upload_snapshots.size(), 2u);
    // 128 * 128 * 2 = 32768 bytes exceeds the whole budget, so no amount of eviction could make
    // room and the upload is refused with an error text.
    EXPECT_EQ(f.upload(0, 64, 128, 128), 0);
    EXPECT_EQ(f.pack->dump_error, "upload snapshot exceeds bounded authoring budget");
}

TEST(UploadCapture, CopyIntoUploadIsCapturedAgainWhenConverted) {
    for (bool convert : {false, true}) {
        CaptureFixture f;
        f.pack->options.ConvertCopiesToWrites = convert;
        f.fill(0, 0, 32, 32, 0x1111);
        f.fill(512, 0, 8, 8, 0x2222);
        ASSERT_EQ(f.upload(0, 0, 32, 32), 1);
        ASSERT_EQ(texpack_capture_copy_begin(f.pack, 512, 0, 8, 8, 8, 8, f.vram.data(), f.vram.size()), 1);
        // The test performs the copy itself, between begin and end, so that the end call sees VRAM
        // as it is afterwards.
        f.fill(8, 8, 8, 8, 0x2222);  // the copy runs
        ASSERT_EQ(texpack_capture_copy_end(f.pack, f.vram.data(), f.vram.size()), 1);
        if (!convert) {
            EXPECT_TRUE(f.pack->upload_snapshots.empty());
            continue;
        }
        ASSERT_EQ(f.pack->upload_snapshots.size(), 1u);
        const Source& s = *f.pack->upload_snapshots[0].source;
        EXPECT_EQ(s.x, 0u);
        EXPECT_EQ(s.width, 32u);
        EXPECT_EQ(s.height, 32u);
        // Index 8 * 32 + 8 is the first copied pixel, while pixel 0 lies outside the copy.
        // Together they show that the full 32 x 32 upload was read again from VRAM.
        EXPECT_EQ(s.pixels[8 * 32 + 8], 0x2222);
        EXPECT_EQ(s.pixels[0], 0x1111);
    }
    CaptureFixture f;
    EXPECT_EQ(texpack_capture_copy_end(f.pack, f.vram.data(), f.vram.size()), 0);  // no begin
}

TEST(UploadCapture, CarryOverKeepsHistoryOrMarksDirty) {
    CaptureFixture f;
    f.pack->options.DumpC16Textures = true;
    ASSERT_EQ(f.upload(64, 0, 16, 16), 1);
    ASSERT_EQ(f.sample(f.region(64, 2, 0, 0, 15, 15)), 1);
    // The checkpoint clears the dirty mark, which gives the two reloads below a clean source to
    // keep or to mark again.
    ASSERT_EQ(texpack_dump_checkpoint(f.pack, nullptr, 0), 1);
    EXPECT_FALSE(f.pack->pending_sources.front()->dirty);

    PackHolder same;
    same.pack = open_pack(f.dir.path());
    ASSERT_EQ(texpack_carry_capture(same.pack, f.pack), 1);
    EXPECT_EQ(same.pack->dump_history.get(), f.pack->dump_history.get());
    ASSERT_EQ(same.pack->pending_sources.size(), 1u);
    // The owner must change with the pack, because the pending counts in the statistics skip
    // sources owned by another pack.
    EXPECT_EQ(same.pack->pending_sources.front()->owner, same.pack);
    EXPECT_FALSE(same.pack->pending_sources.front()->dirty);
    EXPECT_EQ(same.pack->pending_palette_records, 1u);

    ScopedTempDir other("tanvelisk-capture");
    std::filesystem::create_directories(other.path() / "replacements");
    PackHolder moved;
    moved.pack = open_pack(other.path());
    // Carries from the same old pack a second time, so the first carry must have left its sources
    // in place.
    ASSERT_EQ(texpack_carry_capture(moved.pack, f.pack), 1);
    EXPECT_NE(moved.pack->dump_history.get(), f.pack->dump_history.get());
    // Another root gets a history of its own, so what was dumped under the old root does not count
    // there and the source has to be dumped again.
    EXPECT_TRUE(moved.pack->pending_sources.front()->dirty);
}
