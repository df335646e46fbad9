// The renderer's diagnostics: the coherence ring's readability window and its reads while the
// writer runs on another thread, the flush-site and batch queries, the primitive split, the
// VRAM comparison and the scale record without a context.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "render/gl_testlib.h"
#include "render/diag_ring.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_diag.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_state.h"
#include "render/present/present_log.h"

namespace {

// Feeds the diagnostic rings and counters known input and checks what the query functions report
// back. The plain tests call those functions directly and first reset the shared state they depend
// on, while the race test runs on a DiagRing of its own. The parameterised tests draw through the
// fixture's ops and then compare flush counts, primitive records, or the GL surface against the
// CPU image in vram. Rings are read by running event index, so a query can fail at either end: the
// record is already overwritten or not yet written.
TEST(GlDiag, CoherenceRingKeepsTheLastSixtyFiveThousandFiveHundredThirtySix) {
    gl_diag_reset();
    for (int i = 0; i < 70000; i++) coherence_event(COH_DRAW, i & 1023, 0, i & 1023, i >> 10);
    EXPECT_EQ(coh_total(), 70000u);
    CoherenceEvent e{};
    // 70000 events in 65536 slots leave 70000 - 65536 = 4464 as the oldest readable index, so 4463
    // is the last one lost. Event 4464 was written with x 368 and y 4.
    EXPECT_EQ(coh_get(4000, &e), 0);
    EXPECT_EQ(coh_get(4463, &e), 0);
    ASSERT_EQ(coh_get(4464, &e), 1);
    EXPECT_EQ(e.kind, COH_DRAW);
    EXPECT_EQ(e.x0, 4464 & 1023);
    EXPECT_EQ(e.y1, 4464 >> 10);
    EXPECT_EQ(coh_get(69999, &e), 1);
    EXPECT_EQ(coh_get(70000, &e), 0);
    EXPECT_EQ(coh_get(0, nullptr), 0);
    EXPECT_STREQ(coh_kind_name(COH_DIFF), "diff");
    EXPECT_STREQ(coh_kind_name(COH_COPY_SRC), "copy_src");
    EXPECT_STREQ(coh_kind_name(12), "?");
    EXPECT_STREQ(coh_kind_name(0), "?");
    gl_diag_reset();
    EXPECT_EQ(coh_total(), 0u);
}

// A reader on another thread never gets a record the writer overwrote while it copied: every
// record it is given is the one of the index it asked for.
TEST(GlDiag, ReaderNeverReturnsARecordOverwrittenWhileCopying) {
    // Every check word is derived from the index, so a copy that mixes words of two records fails
    // at least one comparison.
    struct Record {
        uint64_t index, check[7];
    };
    static DiagRing<Record, 64> ring;
    // The ring is static and outlives the test body, so a repeated run in the same process must
    // start from a count of 0.
    ring.clear();
    std::atomic<bool> stop{false}, reading{false};
    std::thread writer([&] {
        // The reader must be running before the writer races it, or a loaded machine can let the
        // writer finish before the reader's first look.
        while (!reading) std::this_thread::yield();
        for (uint64_t i = 0; i < 400000; i++) {
            Record& r = ring.begin_write();
            r.index = i;
            for (uint64_t& c : r.check) c = i * 2654435761u;
            ring.publish();
        }
        stop = true;
    });
    uint64_t returned = 0, bad = 0;
    reading = true;
    // Ends once the writer has stopped and at least one record was returned. If every earlier read
    // lost its race, a further pass over the now idle ring still finds the last 64 records.
    do {
        const uint64_t t = ring.count();
        for (uint64_t n = t > 64 ? t - 64 : 0; n < t; n++) {
            Record r{};
            // A refusal is expected here: t is a snapshot, and the writer may have passed index n
            // since it was taken.
            if (!ring.get(n, &r)) continue;
            returned++;
            bool ok = r.index == n;
            for (uint64_t c : r.check) ok = ok && c == n * 2654435761u;
            bad += ok ? 0 : 1;
        }
    } while (!stop || returned == 0);
    writer.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(returned, 0u);
    Record r{};
    // With the writer joined the window is fixed: 400000 - 64 = 399936 is the oldest index left
    // and 399935 is gone.
    EXPECT_EQ(ring.get(400000 - 64, &r), 1);
    EXPECT_EQ(r.index, 400000u - 64);
    EXPECT_EQ(ring.get(400000 - 65, &r), 0);
}

TEST(GlDiag, PresentRingReadsWithinItsWindow) {
    present_log_reset();
    PresentLogEntry e{};
    EXPECT_EQ(pres_total(), 0u);
    EXPECT_EQ(pres_get(0, &e), 0);
}

using GlDiagBackend = GlScaledBackendTest;

TEST_P(GlDiagBackend, BatchQueriesAndThePrimitiveSplit) {
    // The -1 start values here and in sites tell a result that was written from one left
    // untouched.
    double split = -1.0;
    EXPECT_EQ(perf_prim_split(&split), 0u);
    EXPECT_EQ(split, 0.0) << "before any primitive";
    int32_t sites[4] = {-1, -1, -1, -1};
    uint64_t counts[4] = {};
    EXPECT_EQ(batch_sites(1, sites, counts, 0), 0);
    EXPECT_EQ(sites[0], -1) << "capacity 0 copies nothing";

    ops->set_modulation_color(128, 128, 128, 0);
    ops->draw_triangle_flat(0, 0, 8, 0, 0, 8, 0x1F);
    ops->set_draw_offset(0, 0);   // flushes the untextured batch at its site
    ops->draw_triangle_flat(0, 0, 8, 0, 0, 8, 0x1F);
    // The offset has not changed since the previous call, yet the call still flushes; the expected
    // count of 2 relies on that. It also leaves no triangle queued for the upload to flush from
    // another site.
    ops->set_draw_offset(0, 0);
    std::vector<uint16_t> tex(16 * 16, 0x03E0);
    ops->upload(512, 0, 16, 16, tex.data());
    ops->draw_rect_textured(0, 0, 8, 8, 0, 0, 0, 0, 0x108);
    ops->set_draw_offset(0, 0);
    ASSERT_EQ(batch_sites(1, sites, counts, 4), 1);
    EXPECT_EQ(sites[0], int32_t(SITE_DRAW_OFFSET));
    EXPECT_EQ(counts[0], 2u);
    // First argument 1 selected the untextured flushes, 0 selects the textured ones: only the
    // rectangle's.
    ASSERT_EQ(batch_sites(0, sites, counts, 4), 1);
    EXPECT_EQ(counts[0], 1u);
    uint64_t b[9] = {};
    EXPECT_EQ(batch_diag(b), 1u) << "one textured draw";
    EXPECT_EQ(b[0], 1u);
    EXPECT_EQ(perf_prim_split(&split), 4u) << "two triangles and a rectangle of two";
    EXPECT_DOUBLE_EQ(split, 0.5) << "two textured submits per four records";
    // Seeded with nines so that a zero sum shows all five entries were written.
    uint64_t reasons[5] = {9, 9, 9, 9, 9};
    pgxp_depth_clear_reasons(reasons);
    EXPECT_EQ(reasons[0] + reasons[1] + reasons[2] + reasons[3] + reasons[4], 0u);
}

TEST_P(GlDiagBackend, VramDiffCountsAndBoundsMismatches) {
    ops->fill(0, 0, 64, 64, 0x1234);
    uint32_t n = 99;
    int32_t box[4] = {};
    int32_t xy[16];
    uint16_t values[16];
    ops->vram_read(0, 0);   // the CPU image catches up with the fill
    EXPECT_EQ(vram_diff(&n, box, xy, values), 1);
    EXPECT_EQ(n, 0u);
    // With no mismatch the box is inverted, minimum corner at the VRAM size and maximum at -1, so
    // it cannot be mistaken for a one-pixel box at the origin.
    EXPECT_EQ((std::vector<int32_t>(box, box + 4)), (std::vector<int32_t>{1024, 512, -1, -1}));
    CoherenceEvent e{};
    // The comparison logs itself in the coherence ring, so its event is the newest one, at total -
    // 1.
    ASSERT_EQ(coh_get(coh_total() - 1, &e), 1);
    EXPECT_EQ(e.kind, COH_DIFF);
    EXPECT_EQ(e.x1, 1023);

    vram[300 * 1024 + 700] = 0x7FFF;   // behind the renderer's back
    // The result is 1 when nothing differs and 2 with one sample. Each sample fills a pair in both
    // arrays: x and y in xy, the GL value and then the CPU value in values.
    EXPECT_EQ(vram_diff(&n, box, xy, values), 2) << "one sample";
    EXPECT_EQ(n, 1u);
    EXPECT_EQ((std::vector<int32_t>(box, box + 4)), (std::vector<int32_t>{700, 300, 700, 300}));
    EXPECT_EQ(xy[0], 700);
    EXPECT_EQ(xy[1], 300);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0x7FFF);

    int32_t drawn = -1, pending[5], pack[5];
    diag(&drawn, pending, pack);
    EXPECT_EQ(pending[0], 0) << "no queued CPU writes";
    EXPECT_EQ(pack[0], 0) << "the pack rectangle was used up";
}

// Each TEST_P above runs with both values, so its expected counts and boxes must not depend on the
// parameter.
INSTANTIATE_TEST_SUITE_P(Scales, GlDiagBackend, testing::Values(1, 2));

TEST(GlDiag, ScaleInfoWithoutAContextReportsTheRequestAndLimits) {
    gl_state_reset();
    gl_state.requested_scale = 3;
    gl_state.vram_budget_bytes = 256ull << 20;
    DisplayScaleInfo info{};
    // A stale value, so the zero check below proves that the field is overwritten even though the
    // call returns 0.
    info.fbo_w = 77;
    EXPECT_EQ(scale_info(nullptr), 0);
    EXPECT_EQ(scale_info(&info), 0);
    EXPECT_EQ(info.requested_scale, 3);
    EXPECT_EQ(info.gl_max_scale, 8) << "8 x 8 x 4 MiB fits 256 MiB";
    EXPECT_EQ(info.gl_budget_mib, 256);
    for (int32_t v : {info.effective_scale, info.fbo_w, info.fbo_h, info.drawable_w, info.drawable_h, info.hr_scale,
                      info.hires_window_tiles, info.hires_window_mib, info.dynres_levels})
        EXPECT_EQ(v, 0);
    struct Case {
        int32_t max_dim;
        // 64 bits wide because 4096 MiB shifted to bytes is 2^32, which a 32-bit value cannot
        // hold.
        uint64_t budget_mib;
        int32_t expect;
    };
    // A zero means no limit, and 32 is the ceiling. With only a budget of 100 MiB, 5 x 5 x 4 MiB
    // fits exactly while 6 x 6 x 4 = 144 does not. With only a dimension limit the result is that
    // limit over 512, rounded down: 8192 gives 16 and 700 gives 1.
    const Case cases[] = {
        {0, 0, 32}, {0, 4096, 32}, {0, 100, 5}, {8192, 0, 16}, {4096, 16, 8}, {16384, 0, 32}, {700, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gl_largest_reachable_scale(c.max_dim, c.budget_mib << 20), c.expect) << c.max_dim << " " << c.budget_mib;
    // Keeps the requested scale and budget set above from reaching later tests through the shared
    // gl_state.
    gl_state_reset();
}

}  // namespace
