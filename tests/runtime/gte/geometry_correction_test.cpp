// Geometry-correction cache, texture-correction grid and the render-pass undo scopes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "precision_testlib.h"
#include "runtime/core/host_frame.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp_engine.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/texcorr.h"

namespace {

// Y goes in the upper half and X in the lower, as in a GTE screen register. The mask keeps the
// sign bits of a negative x out of Y: screen(-3, 4) is 0x0004FFFD.
uint32_t screen(int32_t x, int32_t y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF); }

void cache_on() {
    precision_power_on();
    geometry_correction_enable(true);
    pgxp_set_position_fallback(true);
}

TEST(GeometryCache, RecordsLookupsAndCounters) {
    // The counters run on from step to step, so each expected number includes the lookups before
    // it. Adding a lookup shifts the checks that follow, up to the next enable.
    cache_on();
    int32_t x16, y16;
    uint32_t lookups, hits, unrecorded, ambiguous;
    // The saturated edges are never recorded, but a lookup there is answered (a miss).
    geometry_cache_record(screen(1023, 5), 1023 * 65536 + 5, 5 * 65536);
    // GTE screen coordinates saturate at -1024 and 1023, so a vertex shown there may really lie
    // anywhere beyond. Its precise position says nothing reliable about the cell.
    geometry_cache_record(screen(-1024, 5), -1024 * 65536, 5 * 65536);
    EXPECT_FALSE(geometry_cache_lookup(screen(1023, 5), &x16, &y16));
    EXPECT_FALSE(geometry_cache_lookup(screen(-1024, 5), &x16, &y16));
    EXPECT_FALSE(geometry_cache_lookup(screen(1024, 5), &x16, &y16));   // outside: refused, not counted
    geometry_correction_counters(&lookups, nullptr, &unrecorded, nullptr);
    EXPECT_EQ(lookups, 2u);
    EXPECT_EQ(unrecorded, 2u);

    // Positions are 16.16 fixed point: this one is x = 1022.25, y = 5.5. Column 1022 is the last
    // one before the saturated edge.
    geometry_cache_record(screen(1022, 5), 1022 * 65536 + 0x4000, 5 * 65536 + 0x8000);
    ASSERT_TRUE(geometry_cache_lookup(screen(1022, 5), &x16, &y16));
    EXPECT_EQ(x16, 1022 * 65536 + 0x4000);
    EXPECT_EQ(y16, 5 * 65536 + 0x8000);

    // Two different precise positions in one cell and generation: ambiguous.
    geometry_cache_record(screen(-7, -9), -7 * 65536 + 100, -9 * 65536 + 100);
    // A difference of 1/65536 pixel is enough to spoil the cell. The lookup then counts as
    // ambiguous, neither as a hit nor as unrecorded.
    geometry_cache_record(screen(-7, -9), -7 * 65536 + 101, -9 * 65536 + 100);
    EXPECT_FALSE(geometry_cache_lookup(screen(-7, -9), &x16, &y16));
    geometry_correction_counters(&lookups, &hits, &unrecorded, &ambiguous);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(ambiguous, 1u);

    // Suspended: refused without counting.
    geometry_correction_suspend();
    EXPECT_FALSE(geometry_cache_lookup(screen(1022, 5), &x16, &y16));
    geometry_correction_resume();
    geometry_correction_counters(&lookups, nullptr, nullptr, nullptr);
    // Four were counted: the two edges, the hit at x = 1022 and the ambiguous cell.
    EXPECT_EQ(lookups, 4u);

    // A new enable starts a generation: the cell is unrecorded again.
    geometry_correction_enable(true);
    EXPECT_FALSE(geometry_cache_lookup(screen(-7, -9), &x16, &y16));
    // The counters restart with the enable as well: unrecorded is 1 here although it had reached 2
    // before.
    geometry_correction_counters(nullptr, nullptr, &unrecorded, &ambiguous);
    EXPECT_EQ(unrecorded, 1u);
    EXPECT_EQ(ambiguous, 0u);

    // The wrap clears the cache.
    geometry_cache_record(screen(3, 3), 3 * 65536, 3 * 65536);
    // The next step from this value would give 0, but the test expects 1. Cells must be emptied at
    // that point, because an old stamp could match again once the numbers repeat.
    geometry_cache_set_generation(0xFFFFFFFFu);
    geometry_correction_enable(true);
    EXPECT_EQ(geometry_cache_generation(), 1u);
    EXPECT_FALSE(geometry_cache_lookup(screen(3, 3), &x16, &y16));
    geometry_correction_enable(false);
}

// 0x1000 is 1.0 in the rotation matrix and the translation stays zero, so camera space equals the
// vertex: (10, 20, 300) comes out with cz = 300.
GteRegs vertex_regs(int16_t vx, int16_t vy, int16_t vz) {
    GteRegs r{};
    r.c[0] = 0x1000;   // RT identity
    r.c[2] = 0x1000;
    r.c[4] = 0x1000;
    r.c[26] = 200;     // H
    r.d[0] = uint32_t(uint16_t(vy)) << 16 | uint16_t(vx);
    r.d[1] = uint16_t(vz);
    return r;
}

TEST(TexcorrGrid, ConflictsAndAge) {
    precision_power_on();
    texcorr_grid_enable(true);
    ASSERT_TRUE(texcorr_grid_enabled());
    TexcorrVertex out[2];
    cur_frame = 100;
    // The cell is handed over separately and need not be where the vertex would project, which
    // lets different vertices be piled onto one cell.
    const uint32_t at = screen(50, 60);
    texcorr_record_vertex(vertex_regs(10, 20, 300), at, 0x80011000, 0);
    texcorr_record_vertex(vertex_regs(11, 21, 301), at, 0x80011000, 0);   // same vertex within 2
    ASSERT_EQ(texcorr_grid_lookup_vertices(at, out), 1);
    // Either of the merged vertices may be the one kept, but not a mixture: cx = 10 goes with cz =
    // 300, cx = 11 with cz = 301.
    EXPECT_EQ(out[0].cz, 300 + (out[0].cx == 11 ? 1 : 0));
    EXPECT_EQ(out[0].h, 200);
    texcorr_record_vertex(vertex_regs(100, 20, 300), at, 0x80011000, 0);
    EXPECT_EQ(texcorr_grid_lookup_vertices(at, out), 2);
    texcorr_record_vertex(vertex_regs(-100, 20, 300), at, 0x80011000, 0);   // a third: conflict
    // A conflict yields nothing at all, not the first two candidates.
    EXPECT_EQ(texcorr_grid_lookup_vertices(at, out), 0);
    cur_frame = 101;   // the next frame starts over
    texcorr_record_vertex(vertex_regs(10, 20, 300), at, 0x80011000, 0);
    EXPECT_EQ(texcorr_grid_lookup_vertices(at, out), 1);
    cur_frame = 105;
    EXPECT_EQ(texcorr_grid_lookup_vertices(at, out), 1);   // 4 frames old
    cur_frame = 106;
    EXPECT_EQ(texcorr_grid_lookup_vertices(at, out), 0);   // 5 frames old
    EXPECT_EQ(texcorr_grid_lookup_vertices(screen(1024, 0), out), 0);
    texcorr_grid_enable(false);
    EXPECT_FALSE(texcorr_grid_enabled());
    // cur_frame is shared with the rest of the program, so it is put back for later tests.
    cur_frame = 0;
}

struct Touched {
    uint32_t address;
    uint32_t screen;
};

TEST(UndoScope, PassLeavesEveryTouchedCellAndRecordIdentical) {
    cache_on();
    ASSERT_TRUE(pgxp_active());
    // The first entry is repeated on purpose. Its second store finds a word the pass has already
    // changed, and undoing must still end at the state from before the pass. 0x1F800010 adds a
    // scratchpad word to the main RAM ones.
    const std::vector<Touched> touched = {{0x80001000, screen(1, 2)}, {0x80001004, screen(-3, 4)},
                                          {0x1F800010, screen(5, -6)}, {0x80001000, screen(1, 2)}};
    for (const Touched& t : touched) {
        *pgxp_memory_shadow(t.address) = precise_record(t.screen, 0x1234, 0x5678, 3, 7);
        geometry_cache_record(t.screen, 0x10000, 0x20000);
    }
    pgxp_cpu_regs[5] = precise_record(0x55, 1, 2, 0, 3);
    // These are copies, not pointers, since the pass overwrites the records themselves.
    std::vector<PgxpValue> records_before;
    for (const Touched& t : touched) records_before.push_back(*pgxp_memory_shadow_peek(t.address));
    // A word the pass does not store to, which shows up a restore that writes too widely.
    PgxpValue untouched_before = *pgxp_memory_shadow_peek(0x80002000);
    const uint32_t generation = pgxp_generation(), cache_generation = geometry_cache_generation();

    geometry_pass_begin();
    geometry_pass_begin();   // nested: only the outermost level restores
    for (const Touched& t : touched) {
        // Opcode 0x2B sits in bits 26 and up, the source register in bits 16 to 20. The stored
        // 0x55 agrees with the record set in pgxp_cpu_regs[5] above.
        pgxp_cpu_store(nullptr, 0x2B << 26 | 5 << 16, t.address, 0x55);   // SW from register 5
        geometry_cache_record(t.screen, 0x30000, 0x40000);                // different: ambiguous
    }
    // The register record and the generation are not memory words, so restoring the stored
    // addresses alone would not bring them back.
    pgxp_cpu_regs[5] = precise_record(0x66, 9, 9, 0, 3);
    pgxp_invalidate_all();
    geometry_pass_end();
    EXPECT_EQ(pgxp_cpu_regs[5].value, 0x66u);   // inner end: nothing restored yet
    geometry_pass_end();

    for (size_t i = 0; i < touched.size(); ++i)
        EXPECT_EQ(std::memcmp(pgxp_memory_shadow_peek(touched[i].address), &records_before[i], sizeof(PgxpValue)), 0)
            << i;
    EXPECT_EQ(std::memcmp(pgxp_memory_shadow_peek(0x80002000), &untouched_before, sizeof(PgxpValue)), 0);
    EXPECT_EQ(pgxp_cpu_regs[5].value, 0x55u);
    EXPECT_EQ(pgxp_generation(), generation);
    EXPECT_EQ(geometry_cache_generation(), cache_generation);
    int32_t x16, y16;
    for (const Touched& t : touched) {
        // The second recording had made the cell ambiguous, so a successful lookup proves that
        // both the mark and the old position came back.
        ASSERT_TRUE(geometry_cache_lookup(t.screen, &x16, &y16));
        EXPECT_EQ(x16, 0x10000);
    }
    geometry_correction_enable(false);
}

TEST(UndoScope, JournalAllocationFailureEndsWithANewGeneration) {
    cache_on();
    const uint32_t generation = pgxp_generation();
    geometry_pass_begin();
    pgxp_scope_fail_journal_growth(true);   // the journal cannot take its first entry
    pgxp_cpu_store(nullptr, 0x2B << 26, 0x80003000, 0);
    pgxp_scope_fail_journal_growth(false);
    geometry_pass_end();
    // Without a journal entry the old word cannot be put back, so the scope ends by making all
    // records stale: precision is lost, but no wrong position survives.
    EXPECT_EQ(pgxp_generation(), generation + 1);
    EXPECT_FALSE(pgxp_current(*pgxp_memory_shadow_peek(0x80003000)));   // discarded, not restored wrongly

    // A generation wrap inside a scope also ends with a fresh generation.
    pgxp_set_generation(0xFFFFFFFFu);
    geometry_pass_begin();
    pgxp_invalidate_all();
    geometry_pass_end();
    EXPECT_EQ(pgxp_generation(), 1u);   // restored 0xFFFFFFFF, then the new generation wraps
    geometry_correction_enable(false);
}

TEST(UndoScope, WordSnapshotRestoresOnlyInsideAScopeWithAgreeingValues) {
    cache_on();
    const uint32_t at = 0x80005000;
    *pgxp_memory_shadow(at) = precise_record(0x00070008, 0x88000, 0x78000, 5, 7);
    PgxpWordSnapshot snap;
    ASSERT_TRUE(pgxp_word_snapshot(at, 0x00070008, &snap));
    EXPECT_TRUE(snap.live);
    // Three refusals: an address not on a word boundary, and two that lie in neither main RAM nor
    // the scratchpad. Joined with ||, a single success fails the check.
    EXPECT_FALSE(pgxp_word_snapshot(at + 2, 0, &snap) || pgxp_word_snapshot(0xC0000000, 0, &snap) ||
                 pgxp_word_snapshot(0x1F801000, 0, &snap));
    // Taken again so that the restores below do not depend on what the refused calls left in snap.
    ASSERT_TRUE(pgxp_word_snapshot(at, 0x00070008, &snap));
    // x16 serves as a marker from here on: 1 is the state before the scope, 2 a change inside it,
    // and 0x88000 (8.5, matching the low half 0x0008) the snapshot.
    pgxp_memory_shadow(at)->x16 = 1;
    EXPECT_FALSE(pgxp_word_restore(at, 0x00070008, snap));   // no scope open
    geometry_pass_begin();
    pgxp_memory_shadow(at)->x16 = 2;
    EXPECT_FALSE(pgxp_word_restore(at, 0x00070009, snap));   // another value
    EXPECT_TRUE(pgxp_word_restore_relaxed(at, 0x00070009, snap));
    EXPECT_TRUE(pgxp_word_restore(at, 0x00070008, snap));
    EXPECT_EQ(pgxp_memory_shadow_peek(at)->x16, 0x88000);
    geometry_pass_end();
    // The result is 1 and not 2, so the state the scope returns to predates the direct write as
    // well as the restores.
    EXPECT_EQ(pgxp_memory_shadow_peek(at)->x16, 1);   // the scope undoes the restore too
    geometry_correction_enable(false);
}

TEST(UndoScope, StateLoadStartsNewGenerations) {
    cache_on();
    const uint32_t generation = pgxp_generation(), cache_generation = geometry_cache_generation();
    CpuContext cpu{};
    // Records made before a load describe registers and memory that have been replaced, so both
    // generations must move on, by exactly one step each.
    gte_state_loaded(&cpu);
    EXPECT_EQ(pgxp_generation(), generation + 1);
    EXPECT_EQ(geometry_cache_generation(), cache_generation + 1);
    geometry_correction_enable(false);
}

}  // namespace
