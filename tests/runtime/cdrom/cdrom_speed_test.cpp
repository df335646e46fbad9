// Read speed divisors, instant loading, warm CD routes and read bursts.
#include <gtest/gtest.h>

#include <string>

#include "cdrom_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"

using V = std::vector<uint8_t>;

namespace {

// Advances until the flag register shows a response, as a game that polls it does; false when
// none came within limit cycles.
bool wait_flag(uint64_t limit) {
    // The limit is checked before each step, so the wait can run past it by less than one step.
    const uint64_t start = psx_cycle_count;
    while (cd_irq_type() == 0) {
        if (psx_cycle_count - start >= limit) return false;
        // Steps go straight from one CD event to the next. An event due now gives 0, which is
        // raised to 1 because the clock would otherwise stand still and the loop would never end.
        uint32_t e = cdrom_next_event(0xFFFFFFFFu);
        if (e == 0) e = 1;
        if (e > SCHED_MAX_STEP) e = SCHED_MAX_STEP;
        psx_cycle_count += e;
        cdrom_tick(e);
    }
    return true;
}

// Starts a read at LBA 2 with the mode given and returns the cycles between the data-ready
// responses of n sectors, each acknowledged as soon as the flag register shows it.
std::vector<uint64_t> sector_gaps(uint8_t mode, int n) {
    cd_exchange(0x0E, {mode});
    cd_exchange(0x02, msf_of(2));
    cd_exchange(0x06);
    std::vector<uint64_t> gaps;
    uint64_t last = 0;
    // n gaps need n + 1 responses. The first one only sets the starting time, as it also contains
    // the start of the read; a timeout returns the gaps measured so far.
    for (int i = 0; i <= n; ++i) {
        if (!wait_flag(5000000)) break;
        EXPECT_EQ(cd_irq_type(), 1);
        if (i > 0) gaps.push_back(psx_cycle_count - last);
        last = psx_cycle_count;
        // Emptying and acknowledging the response at once keeps the guest from holding back the
        // next sector, so the gap shows the drive's own pace.
        cd_response();
        cd_ack();
    }
    // Pause ends the read, so a test can call this again with another divisor and start afresh
    // from LBA 2.
    cd_exchange(0x09);
    return gaps;
}

// ASSERT_TRUE needs a void function, and a failure here returns from this helper only.
void mounted(const TempDir& dir) {
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 80)));
}

}  // namespace

TEST(CdromSpeed, DivisorTakesEffectOnlyOnceTheGameEntryIsDispatched) {
    TempDir dir;
    mounted(dir);
    // Setting the divisor only stores it. The active one changes when detect_game_start sees the
    // registered entry address, or when a test calls cdrom_apply_speed_divisor itself.
    cdrom_set_speed_divisor(4);
    for (uint64_t g : sector_gaps(0x00, 3)) EXPECT_EQ(g, 451584u) << "the BIOS boot keeps the real speed";
    game_entry_pc_set(0x80010000);
    detect_game_start(&g_cpu, 0x80010000);
    EXPECT_EQ(g_cdrom.active_divisor, 4);
    // 451,584 is the 33,868,800 Hz CPU clock divided by 75 sectors a second; divisor 4 makes it
    // 112,896.
    for (uint64_t g : sector_gaps(0x00, 3)) EXPECT_EQ(g, 451584u / 4);
    // The entry address is global, so it goes back to 0 for the tests that follow.
    game_entry_pc_set(0);
}

TEST(CdromSpeed, InstantModeDeliversAtItsBudgetButNoFasterThanTheAcknowledges) {
    TempDir dir;
    mounted(dir);
    cdrom_set_speed_divisor(0);
    cdrom_set_instant_rate(32);
    cdrom_apply_speed_divisor();
    // A 60th of a second is 564,480 cycles; shared among 32 sectors, that is 17,640 each.
    for (uint64_t g : sector_gaps(0x00, 4)) EXPECT_EQ(g, 17640u);

    // An unacknowledged INT1 holds the next sector, for at most one normal sector time.
    cd_exchange(0x02, msf_of(10));
    cd_exchange(0x06);
    ASSERT_NE(cd_wait_irq(), ~uint64_t(0));
    const int32_t first = cdrom_last_sector_lba();
    // 200,000 cycles would be time for eleven more sectors at this rate, yet it is below the
    // 451,584 cycles after which the hold ends.
    cd_advance(200000);
    EXPECT_EQ(cdrom_last_sector_lba(), first) << "held while the guest has not taken the sector";
    cd_response();
    cd_ack();
    // The extra 5,000 cycles are less than a second 17,640-cycle period, so exactly one more
    // sector can arrive.
    cd_advance(17640 + 5000);
    EXPECT_EQ(cdrom_last_sector_lba(), first + 1);
    cd_wait_irq();
    cd_ack();
    cd_advance(451584 + 17640);
    EXPECT_GE(cdrom_last_sector_lba(), first + 2) << "the hold ends after one normal sector time";
    EXPECT_GT(g_cdrom.hold_count, 0u);

    struct Case { int32_t set, want; };
    // The rate is clamped to 1..4096: 0 and -3 become 1, 5000 becomes 4096.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{5000, 4096}, Case{-3, 1}}) {
        cdrom_set_instant_rate(c.set);
        EXPECT_EQ(cdrom_instant_rate(), c.want) << c.set;
    }
}

TEST(CdromSpeed, XaAndDoubleSpeedStreamsKeepRealTimeWhateverTheDivisor) {
    TempDir dir;
    for (int32_t divisor : {1, 2, 4, 0}) {
        mounted(dir);
        cdrom_set_speed_divisor(divisor);
        cdrom_apply_speed_divisor();
        // Mode 0xC0 is double speed (0x80) plus XA (0x40), so the gap is half of 451,584. Divisor
        // 0, instant loading, leaves it alone too.
        for (uint64_t g : sector_gaps(0xC0, 3)) EXPECT_EQ(g, 225792u) << "divisor " << divisor;
    }
}

TEST(CdromSpeed, DiscSpeedTextMapsToADivisor) {
    struct Case { const char* text; int32_t want; };
    // 0 means instant loading, so text that is not recognised must give 1, the real speed, and not
    // 0.
    for (const Case& c : {Case{"instant", 0}, Case{"4x", 4}, Case{"2x", 2}, Case{"1x", 1}, Case{"fast", 1},
                          Case{"", 1}, Case{nullptr, 1}})
        EXPECT_EQ(cdrom_disc_speed_divisor(c.text), c.want) << (c.text ? c.text : "null");
}

TEST(CdromWarmRoutes, ArmActivateAdvanceAndDisarmFollowTheSetlocTargets) {
    cd_power_on();
    const int32_t lbas[] = {2000, 3000};
    // The arguments are the arming LBA, the list of targets that follow, its length and the rate.
    // The result is the number of routes in the table.
    EXPECT_EQ(cdrom_warm_route_add(1000, lbas, 2, 8), 1);
    cd_exchange(0x02, msf_of(1000));
    EXPECT_EQ(g_cdrom.route_armed, 1);
    EXPECT_EQ(g_cdrom.arm_lba, 1000);
    cd_exchange(0x02, msf_of(2000));
    EXPECT_EQ(g_cdrom.route_active, 1);
    EXPECT_EQ(g_cdrom.route_matches, 1u);
    // Activation already uses up the first target, so the next one expected is entry 1 (LBA 3000).
    EXPECT_EQ(g_cdrom.next_entry, 1);
    cd_exchange(0x02, msf_of(2000));
    EXPECT_EQ(g_cdrom.next_entry, 1) << "the same target again changes nothing";
    cd_exchange(0x02, msf_of(3000));
    EXPECT_EQ(g_cdrom.next_entry, 2);
    char json[512];
    const int32_t len = cdrom_warm_routes_json(json, sizeof json);
    // The text is a run of members without braces, and the returned length alone marks its end
    // here.
    EXPECT_EQ(std::string(json, size_t(len)),
              "\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":1,\"routes\":1,\"active_route\":0,"
              "\"arm_lba\":1000,\"route_entries\":2,\"next_entry\":2,\"rate\":8,\"matches\":1,\"mismatches\":0,"
              "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0");
    // The list is used up, but the route stays active until a target outside it arrives; that
    // counts as a mismatch and resets active_route to -1.
    cd_exchange(0x02, msf_of(4000));
    EXPECT_EQ(g_cdrom.route_active, 0);
    EXPECT_EQ(g_cdrom.route_mismatches, 1u);
    EXPECT_EQ(g_cdrom.active_route, -1);

    // Armed, then a target that starts no route.
    cd_exchange(0x02, msf_of(1000));
    cd_exchange(0x02, msf_of(2500));
    EXPECT_EQ(g_cdrom.route_armed, 0);
    EXPECT_EQ(g_cdrom.route_mismatches, 2u);

    // Disabled routing ignores Setloc.
    cdrom_warm_routes_enable(0);
    cd_exchange(0x02, msf_of(1000));
    EXPECT_EQ(g_cdrom.route_armed, 0);
    EXPECT_EQ(cdrom_warm_routes_json(nullptr, 10), 0);
    EXPECT_EQ(cdrom_warm_routes_json(json, 0), 0);
}

TEST(CdromWarmRoutes, TableRefusesASeventeenthRouteAndBadEntries) {
    cd_power_on();
    char json[512];
    cdrom_warm_routes_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"active_route\":-1,\"arm_lba\":-1,\"route_entries\":0,\"next_entry\":0,\"rate\":0"),
              std::string::npos);
    std::vector<int32_t> lbas(65, 7);
    // A route takes 1 to 64 LBAs, a non-null list and an arming LBA that is not negative. A
    // refusal returns 0 and leaves the table unconfigured.
    EXPECT_EQ(cdrom_warm_route_add(10, lbas.data(), 65, 32), 0) << "65 LBAs";
    EXPECT_EQ(cdrom_warm_route_add(10, lbas.data(), 0, 32), 0);
    EXPECT_EQ(cdrom_warm_route_add(-1, lbas.data(), 1, 32), 0);
    EXPECT_EQ(cdrom_warm_route_add(10, nullptr, 1, 32), 0);
    EXPECT_EQ(g_cdrom.routes_configured, 0);
    EXPECT_EQ(cdrom_warm_route_add(10, lbas.data(), 64, 99999), 1);
    EXPECT_EQ(g_cdrom.routes[0].rate, 4096);
    // Each add returns the new count, so i = 1 gives 2 and i = 15 fills the table at 16. Rate 0 is
    // raised to 1.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(cdrom_warm_route_add(10 + i, lbas.data(), 1, 0), i + 1);
    EXPECT_EQ(g_cdrom.routes[1].rate, 1);
    // A full table returns its unchanged count, unlike a bad entry, which returns 0.
    EXPECT_EQ(cdrom_warm_route_add(99, lbas.data(), 1, 32), 16) << "a seventeenth route";
    EXPECT_EQ(g_cdrom.route_count, 16);
}

TEST(CdromWarmRoutes, AnActiveRouteServesAtItsRateAsFastAsTheGameTakesSectors) {
    TempDir dir;
    mounted(dir);
    const int32_t lbas[] = {2};
    cdrom_warm_route_add(40, lbas, 1, 64);
    cd_exchange(0x02, msf_of(40));
    // sector_gaps seeks to LBA 2: the route becomes active there.
    for (uint64_t g : sector_gaps(0x00, 4)) EXPECT_EQ(g, 564480u / 64);
    // Four gaps come from five sectors, and the route counts each of them.
    EXPECT_EQ(g_cdrom.route_sectors, 5u);

    cd_exchange(0x02, msf_of(40));
    cd_exchange(0x02, msf_of(2));
    cd_exchange(0x06);
    ASSERT_NE(cd_wait_irq(), ~uint64_t(0));
    const int32_t first = cdrom_last_sector_lba();
    // A million cycles is more than twice the normal sector time that ends the hold in instant
    // mode; an active route goes on waiting for the guest.
    cd_advance(1000000);
    EXPECT_EQ(cdrom_last_sector_lba(), first) << "no sector while the last one is not taken";
    EXPECT_GT(g_cdrom.consumer_waits, 0u);
    EXPECT_GE(g_cdrom.consumer_wait_cycles, 900000u);
}

TEST(CdromBursts, LoadsWithinThirtyFramesMergeAndThirtyOneApartSplit) {
    cd_power_on();
    cur_frame = 100;
    EXPECT_EQ(cdrom_loading_active(), 0);
    cdrom_burst_extend();
    cdrom_burst_extend();
    cur_frame = 130;
    // Each call adds one sector. Frame 130 is 30 after frame 100 and joins the burst, giving 3
    // sectors; frame 161 is 31 after 130 and opens a new one.
    cdrom_burst_extend();
    EXPECT_EQ(cdrom_burst_count(), 1u);
    cur_frame = 161;
    cdrom_burst_extend();
    EXPECT_EQ(cdrom_burst_count(), 2u);
    ReadBurst b[4];
    // The copy is ordered newest first, so the burst from frame 161 comes before the one from
    // frame 100.
    ASSERT_EQ(cdrom_bursts_copy(b, 4), 2);
    EXPECT_EQ(b[0].start_frame, 161u);
    EXPECT_EQ(b[0].sectors, 1u);
    EXPECT_EQ(b[1].start_frame, 100u);
    EXPECT_EQ(b[1].end_frame, 130u);
    EXPECT_EQ(b[1].sectors, 3u);
    EXPECT_EQ(b[1].rate, 32);
    EXPECT_EQ(b[1].divisor, 1);
    EXPECT_GE(b[1].end_ms, b[1].start_ms);
    EXPECT_EQ(cdrom_bursts_copy(b, 0), 0);
    // Loading counts as active for the same 30 frames after the last sector: 161 + 30 = 191.
    cur_frame = 191;
    EXPECT_EQ(cdrom_loading_active(), 1);
    cur_frame = 192;
    EXPECT_EQ(cdrom_loading_active(), 0);
    // The ring keeps the newest 128 while the count goes on.
    for (uint32_t i = 0; i < 200; ++i) {
        // Starts 40 frames apart never merge, so 200 calls add 200 bursts to the earlier 2. With
        // 128 kept, the oldest is i = 199 - 127 = 72.
        cur_frame = 1000 + i * 40;
        cdrom_burst_extend();
    }
    EXPECT_EQ(cdrom_burst_count(), 202u);
    std::vector<ReadBurst> all(200);
    ASSERT_EQ(cdrom_bursts_copy(all.data(), 200), 128);
    EXPECT_EQ(all[0].start_frame, 1000u + 199 * 40);
    EXPECT_EQ(all[127].start_frame, 1000u + 72 * 40);
    // The frame counter is global, so later tests get it back at 0.
    cur_frame = 0;
}
