// Vertex resolution for the GPU: the tolerance rules, the memory record against the packet word,
// the cache fallback, and the word lookup with its miss ring.
#include <gtest/gtest.h>

#include "precision_testlib.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/pgxp_gpu.h"

namespace {

// Stores hand-made precise records in the shadow of one RAM word, asks the resolver or the lookup
// about that word, and checks the return code, the outputs and how far the counters moved.
// Records, statistics, settings and the miss ring are all global, so the vertex tests power the
// precision state on first and compare counters against a snapshot taken just before the call. A
// record is usable while its generation is current, which is why the tables are built after that
// power-on.
constexpr uint32_t WORD_AT = 0x80040000;

TEST(PgxpGpu, ToleranceTable) {
    precision_power_on();
    struct Case {
        const char* name;
        // 16.16 fixed point: 100 px is 0x640000 and half a pixel is 0x8000.
        int32_t x16;
        int32_t x;
        // Passed apart from the integer x because preserve_projection also looks at the raw X bits
        // of the packet.
        uint32_t word;
        uint16_t flags;
        bool preserve;
        // 0 accepts the vertex, 1 rejects it on the integer part, 2 rejects it on the distance.
        int32_t expect;
    };
    constexpr int32_t S = 100;
    const Case cases[] = {
        {"+0x8000 accepted", S * 65536 + 0x8000, S, S, 3, false, 0},
        {"+0x8001 is a tolerance reject", S * 65536 + 0x8001, S, S, 3, false, 2},
        {"next integer is an integer-part reject", (S + 1) * 65536, S, S, 3, false, 1},
        {"preserve_projection widens the integer window", (S + 1) * 65536, S, S, 3, true, 2},
        {"preserve_projection needs bits 11..12 to follow the sign", (S + 1) * 65536, S, S | 0x800, 3, true, 1},
        {"sub-pixel 1.5 px is 0.5 from the interval", S * 65536 + 0x18000, S, S, 3 | PGXP_X_SUB, false, 0},
        {"sub-pixel 1.5 px + 1 unit", S * 65536 + 0x18001, S, S, 3 | PGXP_X_SUB, false, 2},
        {"sub-pixel below the interval", S * 65536 - 0x8001, S, S, 3 | PGXP_X_SUB, false, 2},
        {"sub-pixel past 2 px", S * 65536 + 0x20000, S, S, 3 | PGXP_X_SUB, false, 1},
    };
    for (const Case& c : cases) {
        pgxp_set_preserve_projection(c.preserve);
        pgxp_set_tolerance(0.5f);
        // Y is 0 in both forms, so X alone decides the outcome.
        EXPECT_EQ(pgxp_within_tolerance(c.x16, 0, c.x, 0, c.word, c.flags), c.expect) << c.name;
    }
    pgxp_set_preserve_projection(false);
    pgxp_set_tolerance(-1.0f);   // distance test off
    // The fraction is 65535/65536 px, well past the 0.5 used above, and it is still accepted
    // because the integer part remains 100.
    EXPECT_EQ(pgxp_within_tolerance(S * 65536 + 0xFFFF, 0, S, 0, S, 3), 0);
    pgxp_set_tolerance(0.5f);
}

TEST(PgxpGpu, ResolveOutcomesAndCounters) {
    // No tolerance is set here, yet the rows need one that passes 10.25 against 10 and refuses
    // 10.75.
    precision_power_on();
    ASSERT_TRUE(pgxp_enable(1));
    // Y sits in the high half and X in the low half: (10, 20) packs to 0x0014000A.
    const uint32_t w = (20u << 16) | 10u;
    int32_t x16, y16, z;
    struct Case {
        const char* name;
        PgxpValue record;
        uint32_t address;
        bool fallback;
        // Where the position came from: 2 the memory record, 1 the cache, 0 the plain integers.
        int32_t expect;
        int32_t out_x16;
        // Checked apart from the return code, since a tolerance reject gives the integer position
        // and still delivers depth 77.
        int32_t out_z;
        // A pointer to member lets a row name the one outcome counter that must rise by one.
        uint64_t PgxpStats::*counter;
    };
    // In pixels, 0xA4000 is 10.25, 0xAC000 is 10.75 and 0xB4000 is 11.25. The integer answer for x
    // = 10 is 0xA0000, so the output shows whether the precise value was used.
    const Case cases[] = {
        {"memory record hit", precise_record(w, 0xA4000, 0x144000, 77, 7), WORD_AT, true, 2, 0xA4000, 77,
         &PgxpStats::dataflow_hit},
        {"tolerance reject keeps the depth", precise_record(w, 0xAC000, 0x144000, 77, 7), WORD_AT, true, 0, 0xA0000,
         77, &PgxpStats::depth_only},
        {"integer-part reject", precise_record(w, 0xB4000, 0x144000, 77, 7), WORD_AT, true, 0, 0xA0000, 0,
         &PgxpStats::trunc_reject},
        {"value mismatch without fallback is integer", precise_record(w + 1, 0xA4000, 0x144000, 77, 7), WORD_AT, false,
         0, 0xA0000, 0, &PgxpStats::value_mismatch},
        {"value mismatch falls back to the cache (miss)", precise_record(w + 1, 0xA4000, 0x144000, 77, 7), WORD_AT,
         true, 0, 0xA0000, 0, &PgxpStats::native},
        {"address 0xFFFFFFFF goes to the cache", precise_record(w, 0xA4000, 0x144000, 77, 7), 0xFFFFFFFF, false, 0,
         0xA0000, 0, &PgxpStats::native},
    };
    for (const Case& c : cases) {
        *pgxp_memory_shadow(WORD_AT) = c.record;
        // Set for every row, because the same mismatching record ends as value_mismatch with the
        // fallback off and as native with it on.
        pgxp_set_position_fallback(c.fallback);
        const PgxpStats before = pgxp_stats;
        EXPECT_EQ(pgxp_resolve_vertex(c.address, w, 10, 20, &x16, &y16, &z, false), c.expect) << c.name;
        EXPECT_EQ(x16, c.out_x16) << c.name;
        EXPECT_EQ(z, c.out_z) << c.name;
        EXPECT_EQ(pgxp_stats.*c.counter, before.*c.counter + 1) << c.name;
        EXPECT_EQ(pgxp_stats.lookups, before.lookups + 1) << c.name;
    }

    // With the cache on and the position recorded there, a word without a record resolves from it.
    geometry_correction_enable(true);
    pgxp_set_position_fallback(true);
    // 10.375 and 20.375 appear in none of the rows above, so getting them back proves that the
    // cache answered.
    geometry_cache_record(w, 0xA6000, 0x146000);
    const PgxpStats before = pgxp_stats;
    EXPECT_EQ(pgxp_resolve_vertex(0xFFFFFFFF, w, 10, 20, &x16, &y16, &z, false), 1);
    EXPECT_EQ(x16, 0xA6000);
    EXPECT_EQ(y16, 0x146000);
    EXPECT_EQ(pgxp_stats.fallback_hit, before.fallback_hit + 1);
    EXPECT_EQ(pgxp_vertex_available(0xFFFFFFFF, w, 10, 20), 1);   // quiet: nothing counted
    EXPECT_EQ(pgxp_stats.lookups, before.lookups + 1);
    geometry_correction_enable(false);
}

TEST(PgxpGpu, WordLookupOutcomesAndMissRing) {
    precision_power_on();
    ASSERT_TRUE(pgxp_enable(1));
    struct Case {
        const char* name;
        PgxpValue record;
        uint32_t value;
        // 1 needs a matching word with x, y and z; a record without z returns 0 even though it
        // writes x and y.
        int32_t expect;
        uint8_t reason;   // 0: a hit, no miss entry
        bool outputs;
    };
    // Packs x = 16 and y = 20; the records hold 16.5 and 20.5.
    const uint32_t w = 0x00140010;
    const Case cases[] = {
        {"hit", precise_record(w, 0x108000, 0x148000, 9, 7), w, 1, 0, true},
        {"no z still writes x and y", precise_record(w, 0x108000, 0x148000, 0, 3), w, 0, 4, true},
        {"mismatch", precise_record(w, 0x108000, 0x148000, 9, 7), w + 1, 0, 2, false},
        {"partial", precise_record(w, 0x108000, 0x148000, 9, 1), w, 0, 3, false},
        {"untracked", PgxpValue{}, w, 0, 1, false},
    };
    for (const Case& c : cases) {
        *pgxp_memory_shadow(WORD_AT) = c.record;
        // The -1 start values expose a lookup that leaves its outputs untouched.
        int32_t x16 = -1, y16 = -1, z = -1;
        const PgxpMissRingEntry* ring;
        uint32_t capacity;
        // The view returns a running total of misses, so the difference of two views counts new
        // entries, and the newest one is at (total - 1) % capacity.
        const uint64_t misses = pgxp_miss_ring_view(&ring, &capacity);
        EXPECT_EQ(pgxp_lookup_word(WORD_AT, c.value, &x16, &y16, &z), c.expect) << c.name;
        EXPECT_EQ(x16 == 0x108000, c.outputs) << c.name;
        const uint64_t after = pgxp_miss_ring_view(&ring, &capacity);
        EXPECT_EQ(after - misses, c.reason ? 1u : 0u) << c.name;
        // A hit adds no entry, and with a total of 0 the index below would wrap around.
        if (c.reason) {
            EXPECT_EQ(ring[(after - 1) % capacity].reason, c.reason) << c.name;
        }
    }
    // The GPU's entry answers nothing while geometry correction is suspended.
    *pgxp_memory_shadow(WORD_AT) = cases[0].record;
    int32_t x16, y16, z;
    // This hit is the control: the 0 after the suspend then comes from the suspension and not from
    // a bad record.
    EXPECT_EQ(pgxp_lookup_vertex(WORD_AT, w, &x16, &y16, &z), 1);
    geometry_correction_suspend();
    EXPECT_EQ(pgxp_lookup_vertex(WORD_AT, w, &x16, &y16, &z), 0);
    geometry_correction_resume();
    pgxp_enable(0);
    const uint64_t lookups = pgxp_stats.word_lookups;
    EXPECT_EQ(pgxp_lookup_word(WORD_AT, w, &x16, &y16, &z), 0);
    EXPECT_EQ(pgxp_stats.word_lookups, lookups);   // disabled: not counted
}

TEST(PgxpGpu, AddressTags) {
    constexpr uint32_t CODE = 0x45444F43, GLOW = 0x574F4C47;   // 'CODE', 'GLOW'
    // The return value is not the tag that is kept: this call gives 0x800F0000, while the pick
    // further down gives 0x800F0010. The tags build up from call to call, so the order of the
    // lines matters.
    EXPECT_EQ(addr_tag_note(0x800F0010), 0x800F0000u);
    EXPECT_EQ(addr_tag_note(0x800F8000), 0x800F8000u);   // outside: not kept
    EXPECT_EQ(addr_tag_note(0x800F0012), 0x800F0002u);   // not word-aligned: not kept
    EXPECT_EQ(addr_tag_pick(), 0x800F0010u);
    addr_tag_note_kind(0x800F0020, GLOW);
    // A GLOW tag wins over the earlier tag that was noted without a kind.
    EXPECT_EQ(addr_tag_pick(), 0x800F0020u);
    addr_tag_note_kind(0x800F0030, CODE);
    addr_tag_note_kind(0x800F0040, GLOW);
    EXPECT_EQ(addr_tag_pick(), 0x800F0030u);   // CODE first
    // The last word below the 0x800F8000 limit, so the upper bound is tested from both sides.
    addr_tag_note2(0x800F7FFC);
    EXPECT_EQ(addr_tag_last2(), 0x800F7FFCu);
}

}  // namespace
