// The command set: first and second responses, their delays, status bits and errors.
#include <gtest/gtest.h>

#include "cdrom_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_commands.h"
#include "runtime/cdrom/cdrom_dma.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"

using V = std::vector<uint8_t>;

// Gives a test a powered-on controller with the mixed cue image mounted. The directory is a member
// declared ahead of the constructor's work, so the image has a place to be written and the folder
// lives as long as the fixture. EXPECT is used because a constructor cannot hold gtest's ASSERT
// macros.
struct MixedDisc {
    TempDir dir;
    MixedDisc() {
        // Power-on leaves the drive empty, as ErrorsWithoutADisc relies on, so the mount has to
        // come second.
        cd_power_on();
        EXPECT_TRUE(cd_mount(write_mixed_cue(dir)));
    }
};

// Cycles from now until the next interrupt is raised.
static uint64_t time_to_irq() { return cd_wait_irq(); }

// Sends each command to a fresh controller and compares one whole response. The first byte of the
// expected value is the interrupt type, 3 for an acknowledge and 5 for an error; the rest are the
// response bytes.
TEST(CdromCommands, FirstResponsesOnAMountedDisc) {
    struct Case {
        const char* name;
        uint8_t cmd;
        V params;
        V want;   // type, bytes
    };
    // The lead-out is at LBA 72, which is 72 + 150 = 222 frames or 00:02:72, so every track start
    // and the lead-out answer 00:02 here. Error responses carry 0x03, the motor bit 0x02 with the
    // error bit 0x01 added.
    const Case cases[] = {
        {"GetStat", 0x01, {}, {3, 0x02}},
        {"Test version", 0x19, {0x20}, {3, 0x94, 0x09, 0x19, 0xC0}},
        {"Test other", 0x19, {0x04}, {3, 0x02}},
        {"GetTN", 0x13, {}, {3, 0x02, 0x01, 0x03}},
        {"GetTD track 0 is the lead-out", 0x14, {0x00}, {3, 0x02, 0x00, 0x02}},
        {"GetTD 0xAA is the lead-out", 0x14, {0xAA}, {3, 0x02, 0x00, 0x02}},
        {"GetTD without a parameter", 0x14, {}, {3, 0x02, 0x00, 0x02}},
        {"GetTD track 1", 0x14, {0x01}, {3, 0x02, 0x00, 0x02}},
        {"GetTD track 3", 0x14, {0x03}, {3, 0x02, 0x00, 0x02}},
        {"Mute", 0x0B, {}, {3, 0x02}},
        {"Demute", 0x0C, {}, {3, 0x02}},
        {"Setloc with two parameters", 0x02, {0x00, 0x02}, {3, 0x02}},
        {"unknown 0x00", 0x00, {}, {5, 0x03}},
        {"unknown 0x12", 0x12, {}, {5, 0x03}},
        {"unknown 0x1D", 0x1D, {}, {5, 0x03}},
        {"unknown 0x50", 0x50, {}, {5, 0x03}},
        {"MotorOn with the motor on", 0x07, {}, {5, 0x03, 0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mounted anew for each case, so that no status or pending response carries over from the
        // case before.
        MixedDisc disc;
        EXPECT_EQ(cd_exchange(c.cmd, c.params), c.want);
        // The error bit goes into the response byte only; the stored status keeps just the motor
        // bit.
        EXPECT_EQ(g_cdrom.stat, 0x02) << "errors do not change the status";
    }
}

TEST(CdromCommands, GetTdAnswersTrackStartsAndTheLeadOutInMinutesAndSeconds) {
    // A disc long enough that the seconds differ: 400 data sectors (lead-out 00:07:25).
    cd_power_on();
    TempDir dir;
    // 400 + 150 = 550 frames, and 550 = 7 * 75 + 25. The response has no frame byte, so the 25 is
    // dropped and the lead-out reads 00:07, while track 1 at LBA 0 reads 00:02.
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 400)));
    EXPECT_EQ(cd_exchange(0x14, {0x00}), (V{3, 0x02, 0x00, 0x07}));
    EXPECT_EQ(cd_exchange(0x14, {0xAA}), (V{3, 0x02, 0x00, 0x07}));
    EXPECT_EQ(cd_exchange(0x14, {0x01}), (V{3, 0x02, 0x00, 0x02}));
    // The ISO has a single track, so first and last are both 1.
    EXPECT_EQ(cd_exchange(0x13), (V{3, 0x02, 0x01, 0x01}));
}

TEST(CdromCommands, ErrorsWithoutADisc) {
    struct Case {
        const char* name;
        uint8_t cmd;
        V want;
    };
    // The error bits are added to the shell-open bit 0x10: reads and Play give 0x11, while seeks
    // also set 0x04 and give 0x15. GetTN is no error without a disc and answers tracks 1 to 1.
    const Case cases[] = {
        {"ReadN", 0x06, {5, 0x11}},
        {"ReadS", 0x1B, {5, 0x11}},
        {"Play", 0x03, {5, 0x11}},
        {"GetTD", 0x14, {5, 0x11, 0x80}},
        {"SeekL", 0x15, {5, 0x15}},
        {"SeekP", 0x16, {5, 0x15}},
        {"GetTN", 0x13, {3, 0x10, 0x01, 0x01}},
        {"GetStat", 0x01, {3, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cd_power_on();
        EXPECT_EQ(cd_exchange(c.cmd), c.want);
        EXPECT_EQ(g_cdrom.stat, 0x10);
    }
    // GetID: first response, then INT5 with the ID error.
    cd_power_on();
    // GetID still acknowledges with INT3, and the failure arrives as the second response, so both
    // have to be taken in this order. Its status 0x18 is 0x10 with the ID error bit 0x08.
    EXPECT_EQ(cd_exchange(0x1A), (V{3, 0x10}));
    EXPECT_EQ(cd_next_response(), (V{5, 0x18, 0x80}));
}

TEST(CdromCommands, SecondResponsesComeAfterTheirDelays) {
    struct Case {
        const char* name;
        uint8_t cmd;
        uint8_t setup_stat;   // status before the command
        V first, second;
        uint64_t delay;       // command to second response's due time
    };
    // SeekL shows the status moving from 0x42, motor and seeking, to 0x22, motor and reading. Its
    // delay of 2048 is below the 5,000 cycles of the first response, so that row tests the lower
    // limit.
    const Case cases[] = {
        {"GetID", 0x1A, 0x02, {3, 0x02}, {2, 0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}, 33868},
        {"Init", 0x0A, 0x02, {3, 0x02}, {2, 0x02}, 131072},
        {"ReadTOC", 0x1E, 0x02, {3, 0x02}, {2, 0x02}, 30000000},
        {"Stop", 0x08, 0x02, {3, 0x02}, {2, 0x00}, 30000},
        {"MotorOn", 0x07, 0x00, {3, 0x00}, {2, 0x02}, 30000},
        {"Pause while idle", 0x09, 0x02, {3, 0x02}, {2, 0x02}, 5000},
        {"SeekL short", 0x15, 0x02, {3, 0x42}, {2, 0x22}, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixedDisc disc;
        // Written straight into the state after the mount, because MotorOn needs the motor off:
        // with 0x02 it would answer the 0x20 error instead.
        g_cdrom.stat = c.setup_stat;
        const uint64_t issued = psx_cycle_count;
        EXPECT_EQ(cd_exchange(c.cmd), c.first);
        EXPECT_EQ(cd_next_response(), c.second);
        // Due at issue + delay (once the first response is acknowledged) and raised 5,000 later.
        const uint64_t took = psx_cycle_count - issued;
        // The second response cannot be due before the first has been raised, hence the maximum.
        // SeekL gives max(2048, 5000) + 5000 = 10,000 cycles and GetID 33,868 + 5000 = 38,868; 64
        // cycles of slack are allowed above that.
        EXPECT_GE(took, std::max<uint64_t>(c.delay, 5000) + 5000);
        EXPECT_LE(took, std::max<uint64_t>(c.delay, 5000) + 5000 + 64);
    }
}

TEST(CdromCommands, GetIdReportsTheRegionText) {
    MixedDisc disc;
    // Replaces only the last four response bytes; the status and the three bytes after it stay as
    // in the delay table.
    cdrom_set_region_string("SCEE");
    EXPECT_EQ(cd_exchange(0x1A), (V{3, 0x02}));
    EXPECT_EQ(cd_next_response(), (V{2, 0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}));
}

TEST(CdromCommands, SetlocNeedsThreeParametersAndMarksLongSeeks) {
    MixedDisc disc;
    EXPECT_EQ(cd_exchange(0x02, {0x00, 0x02}), (V{3, 0x02}));
    EXPECT_EQ(cdrom_setloc_lba(), -1) << "two parameters change nothing";
    // Parameters are BCD, so 0x10 is frame 10: 00:02:10 is 2 * 75 + 10 = 160 frames, less 150
    // gives LBA 10.
    EXPECT_EQ(cd_exchange(0x02, {0x00, 0x02, 0x10}), (V{3, 0x02}));
    EXPECT_EQ(cdrom_setloc_lba(), 10);
    EXPECT_EQ(g_cdrom.long_seek, 1) << "160 sectors from the power-on position 00:00:00";
    // The distance is measured from the last Setloc target even though nothing was read in
    // between: 26 - 10 = 16. Exactly 16 is still a short seek.
    EXPECT_EQ(cd_exchange(0x02, {0x00, 0x02, 0x26}), (V{3, 0x02}));
    EXPECT_EQ(g_cdrom.long_seek, 0) << "16 sectors from the previous target";
}

TEST(CdromCommands, LongSeekTakesTheLongDelayAndLeavesReadingStatus) {
    MixedDisc disc;
    cd_exchange(0x02, {0x00, 0x02, 0x00});   // LBA 0
    cd_exchange(0x02, {0x00, 0x02, 0x40});   // LBA 40, more than 16 away
    EXPECT_EQ(g_cdrom.long_seek, 1);
    const uint64_t issued = psx_cycle_count;
    EXPECT_EQ(cd_exchange(0x15), (V{3, 0x42}));
    EXPECT_EQ(cd_next_response(), (V{2, 0x22}));
    // The long delay replaces the 2048 cycles of a short seek, and the usual 5,000 cycles to raise
    // the interrupt come on top.
    EXPECT_GE(psx_cycle_count - issued, 1806336u + 5000u);
    EXPECT_EQ(g_cdrom.stat & 0x60, 0x20) << "a completed seek: reading set, seeking clear";
    // The completed seek uses up the mark, so a later seek is long only if another Setloc sets it
    // again.
    EXPECT_EQ(g_cdrom.long_seek, 0);
    // The position is kept in plain binary, so frame 40 compares as 40 and not as the BCD 0x40
    // that was sent.
    EXPECT_EQ(g_cdrom.read_msf[2], 40) << "the read position is the Setloc target";
}

TEST(CdromCommands, AnyCommandCancelsAScheduledSecondResponse) {
    MixedDisc disc;
    EXPECT_EQ(cd_exchange(0x1A), (V{3, 0x02}));
    // GetID's second response is due 33,868 cycles after its issue, so GetStat, sent once the
    // first response is in, comes well before it.
    EXPECT_EQ(cd_exchange(0x01), (V{3, 0x02}));
    // An empty result means no interrupt came; the wait is far longer than GetID's delay.
    EXPECT_EQ(cd_next_response(2000000), V{}) << "GetID's second response was cancelled";
}

TEST(CdromCommands, ReadNContinuesAtTheSameTargetAndRestartsAfterANewSetloc) {
    MixedDisc disc;
    cd_exchange(0x02, {0x00, 0x02, 0x03});   // LBA 3
    EXPECT_EQ(cd_exchange(0x06), (V{3, 0x22}));
    EXPECT_EQ(cd_next_response(), (V{1, 0x22}));
    EXPECT_EQ(cdrom_last_sector_lba(), 3);
    // ReadN again with no new Setloc: the read goes on.
    EXPECT_EQ(cd_exchange(0x06), (V{3, 0x22}));
    EXPECT_EQ(cd_next_response(), (V{1, 0x22}));
    EXPECT_EQ(cdrom_last_sector_lba(), 4);
    // Setloc to the position the read is at: it goes on as well.
    cd_exchange(0x02, {0x00, 0x02, 0x05});
    // ReadS carries on a read that ReadN began, so the choice between going on and restarting
    // depends on the position and not on the command.
    EXPECT_EQ(cd_exchange(0x1B), (V{3, 0x22}));
    EXPECT_EQ(cd_next_response(), (V{1, 0x22}));
    EXPECT_EQ(cdrom_last_sector_lba(), 5);
    // A Setloc elsewhere restarts it from there, after the first-sector delay.
    cd_exchange(0x02, {0x00, 0x02, 0x12});
    EXPECT_EQ(cd_exchange(0x06), (V{3, 0x22}));
    // The wait leaves the interrupt unacknowledged, so the next response taken is the one whose
    // delay was measured. Part of the delay has already passed during the exchange, hence the
    // 20,000 cycles taken off the bound.
    const uint64_t t = time_to_irq();
    EXPECT_GT(t, 903168u - 20000u);
    EXPECT_EQ(cd_next_response(), (V{1, 0x22}));
    EXPECT_EQ(cdrom_last_sector_lba(), 12);
}

TEST(CdromCommands, PauseWhileReadingWaitsThePositionDelay) {
    for (uint8_t mode : {uint8_t(0x00), uint8_t(0x80)}) {
        SCOPED_TRACE(int(mode));
        MixedDisc disc;
        cd_exchange(0x0E, {mode});
        cd_exchange(0x02, {0x00, 0x02, 0x08});
        cd_exchange(0x06);
        EXPECT_EQ(cd_next_response(), (V{1, 0x22}));
        const int32_t l = 9;   // the next sector the read would take
        // The integer division truncates: 9 * 42596 / 4500 = 85, so p is 1,124,669 cycles, and
        // twice that, 2,249,338, when mode is 0.
        int64_t p = int64_t(l) * 42596 / 4500 + 1124584;
        if (mode == 0) p *= 2;
        const uint64_t issued = psx_cycle_count;
        EXPECT_EQ(cd_exchange(0x09), (V{3, 0x02}));
        // Reading ends with the command itself, so the first response already lacks the 0x20 bit
        // and only the completion waits for the delay.
        EXPECT_FALSE(cdrom_data_read_active());
        EXPECT_EQ(cd_next_response(), (V{2, 0x02}));
        const uint64_t took = psx_cycle_count - issued;
        EXPECT_GE(took, uint64_t(p) + 5000);
        EXPECT_LE(took, uint64_t(p) + 5000 + 64);
    }
}

TEST(CdromCommands, StopClearsTheMotorAndMotorOnRestartsIt) {
    MixedDisc disc;
    cd_exchange(0x02, {0x00, 0x02, 0x00});
    cd_exchange(0x06);
    // The reading bit goes at once, but the motor bit is cleared only with the second response.
    // MotorOn has to wait for that, or it would be refused.
    EXPECT_EQ(cd_exchange(0x08), (V{3, 0x02}));
    EXPECT_EQ(cd_next_response(), (V{2, 0x00}));
    EXPECT_EQ(cd_exchange(0x07), (V{3, 0x00}));
    EXPECT_EQ(cd_next_response(), (V{2, 0x02}));
}

TEST(CdromCommands, GetparamSetmodeAndSetfilter) {
    MixedDisc disc;
    cd_exchange(0x0E, {0xA0});
    cd_exchange(0x0D, {0x01, 0x02});
    // The response is status, mode, a zero, then the filter's two parameters in the order
    // Setfilter took them.
    EXPECT_EQ(cd_exchange(0x0F), (V{3, 0x02, 0xA0, 0x00, 0x01, 0x02}));
    cd_exchange(0x0D, {0x05});   // one parameter: filter unchanged
    EXPECT_EQ(cd_exchange(0x0F), (V{3, 0x02, 0xA0, 0x00, 0x01, 0x02}));
}

TEST(CdromCommands, GetlocLAndGetlocPDescribeTheLastSectorAndThePosition) {
    MixedDisc disc;
    // Before any sector: the read position (00:00:00, LBA -150 -> 0 frames absolute).
    EXPECT_EQ(cd_exchange(0x10), (V{3, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0}));
    cd_exchange(0x02, {0x00, 0x02, 0x04});
    cd_exchange(0x06);
    EXPECT_EQ(cd_next_response(), (V{1, 0x22}));
    // The raw Mode 2 Form 1 sector at LBA 4: absolute 00:02:04, mode 2, data submode 0x08.
    EXPECT_EQ(cd_exchange(0x10), (V{3, 0x00, 0x02, 0x04, 0x02, 0x00, 0x00, 0x08, 0x00}));
    // Not playing: track 1, index 1, relative = absolute position of the next sector (LBA 5).
    EXPECT_EQ(cd_exchange(0x11), (V{3, 0x01, 0x01, 0x00, 0x00, 0x05, 0x00, 0x02, 0x05}));
}

TEST(CdromCommands, InitReportsShellOpenWhileTheLidIsOpen) {
    MixedDisc disc;
    g_cdrom.lid_open = 1;
    // Far beyond Init's 131,072-cycle delay, so the lid cannot close before the second response.
    g_cdrom.lid_close_due = psx_cycle_count + 1000000000ull;
    EXPECT_EQ(cd_exchange(0x0A), (V{3, 0x10}));
    EXPECT_EQ(cd_next_response(), (V{2, 0x10}));
}

TEST(CdromCommands, GetStatReportsTheShellOpenBitOnceAfterTheLidClosed) {
    MixedDisc disc;
    g_cdrom.stat |= 0x10;
    // Sets up by hand the state after a lid has closed. The first GetStat returns 0x10 along with
    // the motor bit and clears it, so the second returns 0x02.
    g_cdrom.shell_open_report = 1;
    EXPECT_EQ(cd_exchange(0x01), (V{3, 0x12}));
    EXPECT_EQ(cd_exchange(0x01), (V{3, 0x02}));
}

TEST(CdromCommands, PlayNamesAnAudioTrackOrRefusesADataTrack) {
    MixedDisc disc;
    EXPECT_EQ(cd_exchange(0x03, {0x01}), (V{5, 0x03, 0x10})) << "track 1 is data";
    EXPECT_EQ(g_cdrom.playing, 0);
    EXPECT_EQ(cd_exchange(0x03, {0x09}), (V{5, 0x03, 0x10})) << "no track 9";
    // A successful Play answers 0x82, the playing bit 0x80 with the motor bit; the refused calls
    // before it left playing at 0.
    EXPECT_EQ(cd_exchange(0x03, {0x02}), (V{3, 0x82}));
    EXPECT_EQ(g_cdrom.playing, 1);
    EXPECT_EQ(g_cdrom.play_lba, int32_t(MIXED_T2_START));
    // Without a track: the Setloc position, inside track 3.
    cd_exchange(0x02, msf_of(MIXED_T3_START + 2));
    EXPECT_EQ(cd_exchange(0x03), (V{3, 0x82}));
    // No track number was sent, so the track was worked out from the Setloc position.
    EXPECT_EQ(g_cdrom.play_track, 3);
    EXPECT_EQ(g_cdrom.play_lba, int32_t(MIXED_T3_START + 2));
}
