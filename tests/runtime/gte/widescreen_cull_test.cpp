#include "runtime/gte/widescreen_cull.h"

#include <gtest/gtest.h>

#include <climits>

#include "runtime/config/game_config.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/gte_rtps.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

void wide(bool on) {
    ws_set_full_2d(true);
    ws_set_display_aspect(on ? 16 : 4, on ? 9 : 3, 0, 0, 1);
}

void power_on() {
    memory_map_reset();
    ws_reset();
    gpu = GpuState{};
    gpu.hres1 = 1;
    cur_frame = 100;
    wide(true);
}

void put16(uint32_t addr, uint16_t v) {
    uint8_t* p = guest_ram_base() + (addr & 0x1FFFFF);
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}

constexpr uint32_t SLT_V0_V1_V0 = 0x0062102A;   // slt $v0, $v1, $v0
constexpr uint32_t SLTU_V0_V1_V0 = 0x0062102B;

TEST(WidescreenCull, KeepScaleAndAngleSites) {
    power_on();
    const uint32_t keep_addr[] = {0x80017100}, keep_word[] = {SLT_V0_V1_V0}, keep_result[] = {1};
    ws_set_cull_keep_sites(keep_addr, keep_word, keep_result, 1);
    SiteResult out{};
    EXPECT_EQ(ws_cull_keep(0xA0017100, SLT_V0_V1_V0, 0, &out), 1);
    EXPECT_EQ(out.value, 1);   // forced whatever the operands
    EXPECT_EQ(ws_cull_keep(0x80017100, SLTU_V0_V1_V0, 0, &out), 0);   // another word: no site
    EXPECT_EQ(ws_cull_keep(0x80017100, SLT_V0_V1_V0, 0, nullptr), 1);
    wide(false);
    EXPECT_EQ(ws_cull_keep(0x80017100, SLT_V0_V1_V0, 0, &out), 1);
    EXPECT_EQ(out.value, 0);   // 4:3: the real comparison
    wide(true);

    EXPECT_EQ(ws_widen_half_extent(100, 160), 133);
    EXPECT_EQ(ws_widen_half_extent(INT32_MAX, 1), INT32_MAX);   // clamped
    EXPECT_EQ(ws_widen_half_extent(INT32_MIN, 1), INT32_MIN);
    EXPECT_EQ(ws_widen_half_extent(100, 0), 100);

    // SLT at a scale site widens rt: 150 < 120 becomes 150 < 159.
    const uint32_t sc_addr[] = {0x80017200, 0x80017204}, sc_word[] = {SLT_V0_V1_V0, SLTU_V0_V1_V0},
                   sc_rt[] = {1, 0};
    const int32_t sc_half[] = {160, 160};
    ws_set_cull_scale_sites(sc_addr, sc_word, sc_rt, sc_half, 2);
    EXPECT_EQ(ws_cull_scale_compare(0x80017200, SLT_V0_V1_V0, 150, 120, &out), 1);
    EXPECT_EQ(out.value, 1);
    EXPECT_EQ(ws_cull_scale_compare(0x80017200, SLT_V0_V1_V0, uint32_t(-200), uint32_t(-160), &out), 1);
    EXPECT_EQ(out.value, 0);   // signed: -200 < -212 is false
    EXPECT_EQ(ws_cull_scale_compare(0x80017204, SLTU_V0_V1_V0, 100, 140, &out), 1);
    EXPECT_EQ(out.value, 1);   // rs widened to 133: 133 < 140
    EXPECT_EQ(ws_cull_scale_compare(0x80017204, SLTU_V0_V1_V0, 120, 140, &out), 1);
    EXPECT_EQ(out.value, 0);   // 159 < 140 is false

    // Terrain angles: 512 (45 degrees) -> 604, 2000 -> 1023, 0 stays 0, 4:3 unchanged.
    EXPECT_EQ(ws_widen_terrain_angle(512), 604);
    EXPECT_EQ(ws_widen_terrain_angle(2000), 1023);
    EXPECT_EQ(ws_widen_terrain_angle(0), 0);
    const uint32_t an_addr[] = {0x80017300}, an_word[] = {0x24040200};   // addiu $a0, $zero, 512
    ws_set_cull_angle_sites(an_addr, an_word, 1);
    EXPECT_EQ(ws_cull_angle_site(0x80017300, 0x24040200, &out), 1);
    EXPECT_EQ(out.value, 604);
    wide(false);
    EXPECT_EQ(ws_widen_terrain_angle(512), 512);
    EXPECT_EQ(ws_terrain_angle_counters().identity_43, 1u);
    EXPECT_EQ(ws_terrain_angle_counters().max_widened, 1023u);
}

TEST(WidescreenCull, MaskedRejectBranch) {
    power_on();
    const uint32_t addr[] = {0x80017000}, word[] = {0x14400003}, mask[] = {0xFF00};
    ws_set_masked_reject_sites(addr, word, mask, 1);
    EXPECT_FALSE(ws_masked_reject_taken(0x80017000, 0x14400003, 0x00FF, true));
    EXPECT_TRUE(ws_masked_reject_taken(0x80017000, 0x14400003, 0x0100, false));
    EXPECT_TRUE(ws_masked_reject_taken(0x80017004, 0x14400003, 0x00FF, true));   // no site: vanilla
    wide(false);
    EXPECT_TRUE(ws_masked_reject_taken(0x80017000, 0x14400003, 0x00FF, false));   // rs != 0
}

TEST(WidescreenCullDeathTest, TooManyMaskedRejectSitesStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint32_t> a(257, 0x80017000), w(257, 0x14400003), m(257, 1);
    EXPECT_EXIT(ws_set_masked_reject_sites(a.data(), w.data(), m.data(), 257), testing::ExitedWithCode(1),
                "tanvelisk: invalid masked reject site count 257");
    const uint32_t bad_addr[] = {0x80017000}, bad_word[] = {0x10400003};   // BEQ is no NCLIP branch
    EXPECT_EXIT(ws_set_nclip_sites(bad_addr, bad_word, 1), testing::ExitedWithCode(1), "no BLTZ, BGEZ");
}

TEST(WidescreenCull, NclipSitesKeepTheVanillaDecisionWithoutAnNclip) {
    power_on();
    const uint32_t addr[] = {0x80017400}, word[] = {0x1C400003};   // bgtz $v0
    ws_set_nclip_sites(addr, word, 1);
    EXPECT_TRUE(ws_nclip_branch(0x80017400, 0x1C400003, 5, true));
    EXPECT_EQ(ws_nclip_rescue_count(), 0u);
}

// The cone: forward along +Y, a cosine threshold of 724/1024 (45 degrees), objects at depth
// y = 160 with z = 0, so an object at lateral x is inside for |x| <= (160 + e) at extra e.
struct Cone {
    static constexpr uint32_t SITE = 0x80018000, WORD = 0x28A20010;   // slti $v0, $a1, 16
    static constexpr uint32_t FORWARD = 0x80060100, QUEUE = 0x80060200;
    void set(bool queue_guard, int32_t hysteresis, int32_t guard) {
        AspectConeConfig cfg;
        cfg.forward_addr = FORWARD;
        cfg.object_type_offset = 8;
        cfg.hysteresis_pixels = uint32_t(hysteresis);
        cfg.queue_reserve = 4;
        cfg.queue_count_addrs = {QUEUE, 0, 0};
        cfg.queue_capacities = {32, 0, 0};
        cfg.queue_type_masks = {1u << 3, 0, 0};
        AspectConeSiteConfig s;
        s.address = SITE;
        s.expected = WORD;
        s.cosine_threshold = 724;
        s.object_reg = 4, s.x_reg = 5, s.y_reg = 6, s.z_reg = 7;
        s.queue_guard = queue_guard;
        ws_set_aspect_cone(cfg, &s, 1);
        ws_set_guard_pixels(guard);
        put16(FORWARD, 0);
        put16(FORWARD + 2, 4096);
        put16(FORWARD + 4, 0);
    }
    int32_t eval(uint32_t object, int32_t x, int32_t vanilla = 1) {
        return ws_aspect_cone_eval(SITE, vanilla, object, x, 160, 0);
    }
};

TEST(WidescreenCull, AspectConeHysteresisAndEntryReuse) {
    power_on();
    Cone cone;
    cone.set(false, 20, 0);
    const uint32_t o = 0x80070000;
    cur_frame = 10;
    EXPECT_EQ(cone.eval(o, 200), 0);   // inside the widened cone
    cur_frame = 11;
    EXPECT_EQ(cone.eval(o, 220), 0);   // just outside, inside last frame: hysteresis
    cur_frame = 12;
    EXPECT_EQ(cone.eval(o, 240), 1);   // beyond the hysteresis
    cur_frame = 13;
    EXPECT_EQ(cone.eval(o, 220), 1);   // outside last frame: no hysteresis
    EXPECT_EQ(cone.eval(o, 100, 0), 0);   // the game keeps it
    const WsConeCounters& c = ws_aspect_cone_counters();
    EXPECT_EQ(c.calls, 5u);
    EXPECT_EQ(c.visible_keep, 1u);
    EXPECT_EQ(c.hysteresis_keep, 1u);
    EXPECT_EQ(c.outside_reject, 2u);
    EXPECT_EQ(c.vanilla_keep, 1u);
    uint32_t info[18] = {};
    ASSERT_TRUE(ws_aspect_cone_site_info(Cone::SITE, info));
    EXPECT_EQ(info[0], Cone::SITE | 0x80000000u);
    EXPECT_EQ(info[2], 5u);

    // An object whose entry lies further along the probe chain loses its hysteresis once the
    // slot before it has been unused for more than 120 frames; 120 frames are not enough.
    for (uint32_t gap : {120u, 121u}) {
        cone.set(false, 20, 0);
        const uint32_t first = 0x80070000, second = first + 2048;   // same probe start
        cur_frame = 1000;
        EXPECT_EQ(cone.eval(first, 200), 0);
        EXPECT_EQ(cone.eval(second, 200), 0);   // second probe slot
        cur_frame = 1000 + gap;
        // The first slot, stale after 121 frames, is free: the second object restarts there.
        EXPECT_EQ(cone.eval(second, 220), gap > 120 ? 1 : 0) << gap;
    }

    // With the margin gone the ring is cleared and the vanilla result stands.
    cone.set(false, 20, 0);
    cur_frame = 2000;
    EXPECT_EQ(cone.eval(o, 200), 0);
    wide(false);
    EXPECT_EQ(cone.eval(o, 200), 1);
    EXPECT_EQ(ws_aspect_cone_counters().identity_43, 1u);
    wide(true);
    EXPECT_EQ(cone.eval(o, 220), 1);   // no hysteresis survived the clear
}

TEST(WidescreenCull, AspectConeQueueGuard) {
    power_on();
    Cone cone;
    cone.set(true, 0, 10);   // margin 63, visible margin 53
    ASSERT_EQ(ws_x_margin(), 63);
    const uint32_t o = 0x80070000;
    guest_ram_base()[0x70008] = 3;   // type 3: queue 0
    cur_frame = 50;
    put16(Cone::QUEUE, 28);   // capacity 32 - reserve 4 reached
    EXPECT_EQ(cone.eval(o, 220), 1);
    EXPECT_EQ(ws_aspect_cone_counters().queue_reject, 1u);
    EXPECT_EQ(ws_aspect_cone_high_water(0), 28u);
    put16(Cone::QUEUE, 27);
    EXPECT_EQ(cone.eval(o, 220), 0);
    EXPECT_EQ(ws_aspect_cone_counters().guard_keep, 1u);
    EXPECT_EQ(cone.eval(0, 220), 1);   // object word 0: queue reject
    guest_ram_base()[0x70008] = 40;    // a type above 31: kept
    put16(Cone::QUEUE, 30);
    EXPECT_EQ(cone.eval(o, 220), 0);

    // An object pointer into I/O is never read through the bus: kept, and no device access.
    const uint64_t io_before = io_access_count;
    EXPECT_EQ(cone.eval(0x1F801800 - 8, 220), 0);
    EXPECT_EQ(cone.eval(0x1F801040 - 8, 220), 0);
    EXPECT_EQ(io_access_count, io_before);
}

TEST(WidescreenCull, PerspectiveSettings) {
    power_on();
    EXPECT_EQ(ws_set_aspect(16, 9), 4);
    EXPECT_EQ(g_gte_perspective.squash_num, 3u);
    EXPECT_EQ(g_gte_perspective.squash_den, 4u);
    EXPECT_EQ(ws_set_aspect(0, 9), 0);
    EXPECT_EQ(g_gte_perspective.squash_num, g_gte_perspective.squash_den);
    EXPECT_EQ(ws_dome_configure(1, 4, 3), 1);
    EXPECT_EQ(g_gte_perspective.dome_num, g_gte_perspective.dome_den);
    EXPECT_EQ(ws_dome_configure(1, 16, 9), 48);
    EXPECT_EQ(g_gte_perspective.dome_den, 36u);
    ws_set_far_threshold(1200);
    EXPECT_EQ(ws_far_threshold(), 1200);
    int32_t mn = -1, mx = -1;
    uint32_t n = 9, far = 9;
    ws_far_threshold_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(n, 0u);
    const uint32_t sites[] = {0x80012340, 0xA0012344};
    ws_set_dome_call_sites(sites, 2);
    EXPECT_EQ(g_gte_perspective.dome_sites[1], 0x00012344u);
    ws_dome_probe_configure(1, 0);
    EXPECT_EQ(g_gte_perspective.probe_min_sz, 4000);
    uint32_t ra[4];
    EXPECT_EQ(ws_dome_probe_read(ra, nullptr, nullptr, 4), 0);
}

}  // namespace
