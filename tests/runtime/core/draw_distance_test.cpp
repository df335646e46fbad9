/*
 * Loads lists of clamp sites and checks both the lookup and the effect on a compare run by the
 * interpreter. A site matches on address and instruction word together, and it acts only while
 * clamping is enabled. The site list and the enable flag are global, so the tests reset them.
 */
#include "runtime/core/draw_distance.h"

#include <gtest/gtest.h>

#include <vector>

#include "interp_testlib.h"
#include "runtime/core/interpreter.h"
#include "translated_fixture.h"

namespace {

constexpr uint32_t SLT_V0_T0_T1 = 0x0109102A;   // slt v0, t0, t1: reads t0

TEST(DrawDistance, LoadKeepsTheFirst256InFileOrderSorted) {
    draw_distance_reset();
    std::vector<DrawDistanceSite> sites;
    // Site i lies at 0x80013000 - 4 * i, so the list runs downwards. The cut to 256 has to come
    // before the sort: sorting first would keep the lowest addresses and lose sites 0 to 43.
    for (int i = 0; i < 300; ++i) sites.push_back({0x80013000u - 4u * uint32_t(i), SLT_V0_T0_T1, 8, 100});
    testing::internal::CaptureStderr();
    EXPECT_EQ(draw_distance_sites_load(sites.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tanvelisk: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_NE(draw_distance_site_lookup(0x80013000, SLT_V0_T0_T1), nullptr);
    EXPECT_NE(draw_distance_site_lookup(0x00013000 - 4 * 255, SLT_V0_T0_T1), nullptr) << "any segment form";
    EXPECT_EQ(draw_distance_site_lookup(0x80013000 - 4 * 256, SLT_V0_T0_T1), nullptr) << "dropped";
    EXPECT_EQ(draw_distance_site_lookup(0x80013000, SLT_V0_T0_T1 + 1), nullptr) << "other word";
    // A null list or a count of 0 loads nothing and leaves the feature inactive.
    EXPECT_EQ(draw_distance_sites_load(nullptr, 5), 0);
    EXPECT_EQ(draw_distance_sites_load(sites.data(), 0), 0);
    EXPECT_FALSE(draw_distance_active);
}

TEST(DrawDistance, InterpreterClampsOnlyActiveMatchingGameSites) {
    dispatch_test_power_on();   // tables with a game window (0x10000-0xAAFFF)
    draw_distance_reset();
    // The last two fields are the register to clamp, 8 for t0, and its upper limit of 100.
    const DrawDistanceSite site{0x80012000, SLT_V0_T0_T1, 8, 100};
    draw_distance_sites_load(&site, 1);
    // Only values above the limit change: 250 becomes 100, while -5 is compared as signed and
    // stays.
    struct Case { bool enabled; uint32_t pc; uint32_t word; int32_t t0; int32_t after; };
    const Case cases[] = {
        {true, 0x80012000, SLT_V0_T0_T1, 250, 100},
        {true, 0x80012000, SLT_V0_T0_T1, -5, -5},
        {true, 0x80012000, SLT_V0_T0_T1, 100, 100},
        {false, 0x80012000, SLT_V0_T0_T1, 250, 250},      // not enabled
        {true, 0x80012000, 0x0109102B, 250, 250},         // another word at the address
        {true, 0x80012004, SLT_V0_T0_T1, 250, 250},       // another address
    };
    for (const Case& c : cases) {
        draw_distance_set_enabled(c.enabled);
        g_cpu.gpr[8] = uint32_t(c.t0);
        g_cpu.gpr[9] = 200;
        uint32_t next;
        // Cleared before each step so that a bail from an earlier one cannot carry over.
        interp_bail = false;
        mips_interp_step(&g_cpu, c.pc, c.word, &next);
        EXPECT_EQ(int32_t(g_cpu.gpr[8]), c.after) << "t0 " << c.t0 << " enabled " << c.enabled;
    }
    // The clamp happens before the instruction: the compare sees the clamped value.
    draw_distance_set_enabled(true);
    // Unclamped, 250 < 101 would give 0; with t0 cut to 100 first, the compare gives 1.
    g_cpu.gpr[8] = 250;
    g_cpu.gpr[9] = 101;
    uint32_t next;
    mips_interp_step(&g_cpu, 0x80012000, SLT_V0_T0_T1, &next);
    EXPECT_EQ(g_cpu.gpr[2], 1u);
    // Removes the site and leaves nothing behind for other tests that step the interpreter.
    draw_distance_reset();
}

}  // namespace
