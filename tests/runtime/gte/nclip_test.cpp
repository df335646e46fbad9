// Precise NCLIP: culling replaces a wrong integer sign, the widened sign and its trust rule, and
// the statistics tables.
#include <gtest/gtest.h>

#include "precision_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/nclip.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

uint32_t screen(int32_t x, int32_t y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF); }

struct Vertex {
    int32_t sx, sy;      // integer screen position
    int32_t x16, y16;    // precise
};

GteRegs triangle(const Vertex (&v)[3]) {
    GteRegs r{};
    for (uint32_t n = 0; n < 3; ++n) {
        r.d[12 + n] = screen(v[n].sx, v[n].sy);
        pgxp_sxy_set(n, r.d[12 + n], v[n].x16, v[n].y16, 0, 1);
    }
    r.c[26] = 200;
    for (int n = 17; n <= 19; ++n) r.d[n] = 1000;   // SZ1..SZ3
    return r;
}

void engine(bool culling) {
    precision_power_on();
    geometry_correction_enable(true);
    pgxp_set_culling(culling);
    pgxp_set_tolerance(-1.0f);
}

TEST(Nclip, PreciseCulling) {
    struct Case {
        const char* name;
        bool culling;
        Vertex v[3];
        int32_t mac0;
        uint64_t disagree, corrected;
    };
    constexpr int32_t P = 65536;
    const Case cases[] = {
        {"culling off counts disagreement only", false, {{0, 0, 0, 0}, {10, 1, 10 * P, 120586}, {15, 2, 15 * P, 2 * P}}, 5, 1, 0},
        {"culling on: 0 with 0.3 px^2 gives 1", true, {{0, 0, 0, 0}, {2, 0, 2 * P, 0}, {4, 0, 4 * P, 9830}}, 1, 1, 1},
        {"culling on: 5 with -7.6 px^2 gives -8", true, {{0, 0, 0, 0}, {10, 1, 10 * P, 120586}, {15, 2, 15 * P, 2 * P}}, -8, 1, 1},
        {"same sign: nothing", true, {{0, 0, 0, 0}, {10, 1, 10 * P, P}, {15, 2, 15 * P, 2 * P}}, 5, 0, 0},
    };
    for (const Case& c : cases) {
        engine(c.culling);
        GteRegs r = triangle(c.v);
        const PgxpStats before = pgxp_stats;
        gte_nclip(r);
        EXPECT_EQ(int32_t(r.d[24]), c.mac0) << c.name;
        EXPECT_EQ(pgxp_stats.nclip_disagree - before.nclip_disagree, c.disagree) << c.name;
        EXPECT_EQ(pgxp_stats.nclip_corrected - before.nclip_corrected, c.corrected) << c.name;
    }
    // Geometry correction off: the integer result stands.
    engine(true);
    geometry_correction_enable(false);
    GteRegs r = triangle(cases[2].v);
    gte_nclip(r);
    EXPECT_EQ(int32_t(r.d[24]), 5);
}

TEST(Nclip, WidenedSignTrustedOnlyPastAClampedEdge) {
    engine(false);
    ws_set_precise_nclip(true);
    ws_set_margin_override(64);
    constexpr int32_t P = 65536;
    // Inside -1023..1022: a sign is computed but never trusted.
    GteRegs inside = triangle({{0, 0, 0, 0}, {10, 0, 10 * P, 0}, {0, 10, 0, 10 * P}});
    gte_nclip(inside);
    int32_t sign = 0;
    EXPECT_FALSE(nclip_last_wide_result(int32_t(inside.d[24]), &sign));
    uint64_t hits, fallbacks, disagreements;
    nclip_stats_counters(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(hits, 1u);

    // All three clamped at 1023 with their precise X far beyond: the integer NCLIP sees a line
    // (0), the widened one a clockwise triangle, and its sign is trusted.
    GteRegs clamped = triangle({{1023, 5, 1300 * P, 5 * P}, {1023, 0, 1100 * P, 0}, {1023, 10, 1200 * P, 10 * P}});
    gte_nclip(clamped);
    EXPECT_EQ(int32_t(clamped.d[24]), 0);
    ASSERT_TRUE(nclip_last_wide_result(0, &sign));
    EXPECT_EQ(sign, -1);
    nclip_stats_counters(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(disagreements, 1u);
    NclipStatEntry funcs[4];
    ASSERT_EQ(nclip_stats_funcs(funcs, 4), 1);
    EXPECT_EQ(funcs[0].calls, 2u);
    EXPECT_EQ(funcs[0].second, 1u);   // the disagreement
    EXPECT_EQ(funcs[0].third, 1u);    // the clamped call
    EXPECT_FALSE(nclip_last_wide_result(int32_t(clamped.d[24]) + 1, &sign));   // another value
    // The next NCLIP moves it to the exact slot.
    gte_nclip(inside);
    EXPECT_TRUE(nclip_last_exact_result(int32_t(clamped.d[24]), &sign));
    // A state load starts a new cache generation: no longer valid.
    gte_nclip(clamped);
    CpuContext cpu{};
    gte_state_loaded(&cpu);
    EXPECT_FALSE(nclip_last_wide_result(int32_t(clamped.d[24]), &sign));
    geometry_correction_enable(false);
}

TEST(Nclip, SignAtSiteAndStatisticsTables) {
    engine(false);
    nclip_set_exact(false);
    EXPECT_EQ(nclip_sign_at_site(-5, 0x80010000), -1);
    EXPECT_EQ(nclip_sign_at_site(0, 0x80010000), 0);
    nclip_set_exact(true);
    for (uint32_t k = 1; k <= 256; ++k) nclip_sign_at_site(1, 0x80100000 + 4 * k);
    NclipStatEntry entries[NCLIP_STAT_ENTRIES];
    EXPECT_EQ(nclip_stats_sites(entries, NCLIP_STAT_ENTRIES), 256);
    uint32_t funcs_overflow, sites_overflow;
    nclip_stats_overflows(&funcs_overflow, &sites_overflow);
    EXPECT_EQ(sites_overflow, 1u);   // the site 0x80010000 took one slot, so the 257th key overflowed
    nclip_sign_at_site(1, 0x80100004);   // a known key still counts
    nclip_stats_overflows(nullptr, &sites_overflow);
    EXPECT_EQ(sites_overflow, 1u);
    nclip_sign_at_site(1, 0x80200000);   // another new key: overflow only
    nclip_stats_overflows(nullptr, &sites_overflow);
    EXPECT_EQ(sites_overflow, 2u);
    EXPECT_EQ(nclip_stats_sites(entries, 3), 3);
    nclip_stats_reset();
    EXPECT_EQ(nclip_stats_sites(entries, NCLIP_STAT_ENTRIES), 0);
    geometry_correction_enable(false);
}

}  // namespace
