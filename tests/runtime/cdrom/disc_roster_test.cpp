// Disc roster, lid and disc switching.
#include <gtest/gtest.h>

#include <string>

#include "cdrom_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/cdrom/disc_roster.h"
#include "runtime/core/scheduler.h"

using V = std::vector<uint8_t>;

TEST(DiscRoster, RegistersTheFirstEightUsableEntriesWithoutGaps) {
    cdrom_roster_reset();
    // These two lengths bracket the limit: 1,023 characters are accepted and 1,024 are not.
    const std::string too_long(1024, 'x');
    const std::string longest(1023, 'y');
    const char* paths[] = {"a.cue", nullptr, "b.cue", too_long.c_str(), longest.c_str(), "c", "d", "e", "f", "g", "h"};
    // The count of 9 stops before "g" and "h", and the limit of eight drops "f" as well, so "e"
    // becomes the last entry, number 6.
    cdrom_set_disc_list(paths, 9, 3);
    // Of the first eight entries, the null and the over-long path are skipped.
    ASSERT_EQ(cdrom_disc_list_count(), 6);
    EXPECT_STREQ(cdrom_disc_list_path(1), "a.cue");
    EXPECT_STREQ(cdrom_disc_list_path(2), "b.cue");
    EXPECT_EQ(std::string(cdrom_disc_list_path(3)), longest);
    EXPECT_STREQ(cdrom_disc_list_path(6), "e");
    // Entries are numbered from 1, so 0 and one past the count both give null.
    EXPECT_EQ(cdrom_disc_list_path(0), nullptr);
    EXPECT_EQ(cdrom_disc_list_path(7), nullptr);
    // The selection comes back as given although skipping has moved the entries: 3 now means the
    // 1,023-character path.
    EXPECT_EQ(cdrom_disc_selected(), 3);

    const char* nine[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    cdrom_set_disc_list(nine, 9, 9);
    EXPECT_EQ(cdrom_disc_list_count(), 8);
    EXPECT_STREQ(cdrom_disc_list_path(8), "8");
    EXPECT_EQ(cdrom_disc_selected(), 0) << "the ninth is not registered";
    // A null list empties the roster even though the count says 3.
    cdrom_set_disc_list(nullptr, 3, 1);
    EXPECT_EQ(cdrom_disc_list_count(), 0);
}

TEST(DiscRoster, SelectingADiscCyclesTheLidAndMountsTheEntry) {
    TempDir one, two;
    // The images differ in length, 30 and 50 sectors, so the lead-out checked at the end shows
    // which one is mounted.
    const std::string p1 = write_data_iso(one, 30), p2 = write_data_bin(two, 50);
    cd_power_on();
    ASSERT_TRUE(cd_mount(p1));
    const char* paths[] = {p1.c_str(), p2.c_str()};
    cdrom_set_disc_list(paths, 2, 1);
    EXPECT_EQ(cdrom_select_disc(0), 0);
    EXPECT_EQ(cdrom_select_disc(3), 0);
    EXPECT_EQ(g_cdrom.lid_open, 0) << "a refused switch changes nothing";

    // The current disc again: the lid still cycles.
    const uint64_t traced = cdrom_trace_ring(nullptr);
    ASSERT_EQ(cdrom_select_disc(1), 1);
    EXPECT_EQ(g_cdrom.lid_open, 1);
    EXPECT_EQ(g_cdrom.lid_close_due, psx_cycle_count + 67737600u);
    EXPECT_EQ(cdrom_disc_selected(), 1);
    // The image is mounted already, but the drive reports no disc until the lid closes.
    EXPECT_FALSE(cdrom_disc_present());
    const CdromTraceRecord* ring = nullptr;
    const uint64_t n = cdrom_trace_ring(&ring);
    ASSERT_NE(ring, nullptr);
    bool lid = false, switched = false;
    // The trace count keeps running while the ring wraps, so the modulo turns a record number into
    // its slot. Starting at the earlier count leaves out records from before the switch.
    for (uint64_t q = traced; q < n; ++q) {
        const CdromTraceRecord& r = ring[q % CD_TRACE_RECORDS];
        lid = lid || (r.kind == 'O' && r.val == 67737600u);
        switched = switched || (r.kind == 'M' && r.addr == 1 && r.val == 1);
    }
    EXPECT_TRUE(lid);
    EXPECT_TRUE(switched);
    // The first value is the interrupt type and the rest are response bytes; 0x11 includes the
    // shell bit 0x10.
    EXPECT_EQ(cd_next_response(), (V{5, 0x11, 0x08}));
    cd_advance(67737600);
    EXPECT_TRUE(cdrom_disc_present());

    const int32_t route[] = {9};
    cdrom_warm_route_add(5, route, 1, 16);
    // Setloc to the route's trigger sector, 5, is what arms it.
    cd_exchange(0x02, msf_of(5));
    ASSERT_EQ(g_cdrom.route_armed, 1);
    ASSERT_EQ(cdrom_select_disc(2), 1);
    EXPECT_EQ(g_cdrom.route_armed, 0) << "a switch disarms the routes";
    EXPECT_EQ(g_cdrom.route_count, 1) << "and keeps the table";
    // Both positions belonged to the old disc, so the switch puts them back to -1.
    EXPECT_EQ(g_cdrom.last.lba, -1);
    EXPECT_EQ(g_cdrom.setloc_lba, -1);
    EXPECT_EQ(cdrom_disc_leadout(), 50u);
    EXPECT_EQ(cdrom_disc_track_count(), 1u);
}

TEST(DiscRoster, WhileTheLidIsOpenReadsAndSeeksFailAndItClosesWithTheShellBitOnce) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 30)));
    cd_exchange(0x02, msf_of(3));
    cd_exchange(0x06);
    cdrom_open_lid();
    EXPECT_EQ(g_cdrom.reading, 0) << "the read stopped";
    EXPECT_EQ(cd_next_response(), (V{5, 0x11, 0x08}));
    // ReadN, ReadS, SeekL and SeekP in turn.
    for (uint8_t cmd : {0x06, 0x1B, 0x15, 0x16}) {
        const V r = cd_exchange(cmd);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0], 5) << "command " << int(cmd);
    }
    V st = cd_exchange(0x01);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[1] & 0x10, 0x10);
    cd_advance(67737600);
    // The first GetStat after closing still carries the shell bit (0x12) and clears it, so the
    // second gives 0x02.
    EXPECT_EQ(cd_exchange(0x01), (V{3, 0x12}));
    EXPECT_EQ(cd_exchange(0x01), (V{3, 0x02}));
}

TEST(DiscRoster, LidInterruptWaitsForTheEarlierResponseToBeAcknowledged) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 30)));
    // The answer is left uncollected on purpose, so the lid interrupt finds the slot occupied.
    cd_command(0x01);
    ASSERT_NE(cd_wait_irq(), ~uint64_t(0));
    cdrom_open_lid();
    cd_advance(100000);
    EXPECT_EQ(cd_irq_type(), 3) << "the GetStat answer is still unacknowledged";
    cd_response();
    cd_ack();
    EXPECT_EQ(cd_next_response(), (V{5, 0x11, 0x08}));
}

TEST(DiscRoster, ASwitchToAnImageThatDoesNotOpenLeavesTheDriveEmpty) {
    TempDir dir;
    const std::string good = write_data_iso(dir, 30), missing = dir / "gone.iso";
    cd_power_on();
    ASSERT_TRUE(cd_mount(good));
    const char* paths[] = {good.c_str(), missing.c_str()};
    cdrom_set_disc_list(paths, 2, 1);
    // Entry 2 is registered, since the roster does not check that files exist. Opening it fails,
    // and the earlier disc is not put back.
    EXPECT_EQ(cdrom_select_disc(2), 0);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_EQ(cdrom_disc_leadout(), 0u);
    // The lid opened despite the failure. Its interrupt must be taken first, or it would stand in
    // front of the GetStat answer below.
    cd_next_response();
    cd_advance(67737600);
    EXPECT_FALSE(cdrom_disc_present());
    EXPECT_EQ(cd_exchange(0x01), (V{3, 0x10}));
}
