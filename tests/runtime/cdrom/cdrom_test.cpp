// Register sessions on a fake clock: FIFOs, interrupt timing and masking, queued commands,
// held data-ready interrupts, the data path through the data register and DMA channel 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cdrom_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_dma.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"

using V = std::vector<uint8_t>;

static bool line_pending() { return (i_stat & (1u << IRQ_CDROM)) != 0; }

TEST(CdromRegisters, TestCommandAnswersTheVersionAfterFiveThousandCycles) {
    cd_power_on();
    EXPECT_EQ(cd_status(), 0x18) << "index 0, parameter FIFO empty and not full";
    cd_command(0x19, {0x20});
    // The response is in the FIFO at once; its interrupt comes 5,000 cycles later.
    EXPECT_EQ(cd_status() & 0x38, 0x38);
    cd_advance(4999);
    EXPECT_FALSE(line_pending());
    cd_advance(1);
    EXPECT_TRUE(line_pending());
    EXPECT_EQ(cd_irq_type(), 3);
    EXPECT_EQ(cd_read(3, 1), 0xE3) << "flag register reads the type with bits 5-7 set";
    EXPECT_EQ(cd_read(3, 0), 0x1F) << "enable register after reset";
    EXPECT_EQ(cd_response(), (V{0x94, 0x09, 0x19, 0xC0}));
    // Exhausted: the response register reads 0 and does not wrap.
    cdrom_reg_write(0x1F801800, 0);
    EXPECT_EQ(cdrom_reg_read(0x1F801801), 0);
    EXPECT_EQ(cdrom_reg_read(0x1F801801), 0);
    EXPECT_EQ(cd_status() & 0x20, 0);
}

TEST(CdromRegisters, ParameterFifoFillsToSixteenAndStatusFollows) {
    cd_power_on();
    cdrom_reg_write(0x1F801800, 0);
    cdrom_reg_write(0x1F801802, 1);
    EXPECT_EQ(cd_status() & 0x18, 0x10) << "not empty, not full";
    for (int i = 0; i < 20; ++i) cdrom_reg_write(0x1F801802, uint8_t(i));
    EXPECT_EQ(g_cdrom.param_count, 16);
    EXPECT_EQ(cd_status() & 0x18, 0x00) << "full";
    // Acknowledge bit 6 empties the parameter FIFO.
    cd_write(3, 1, 0x40);
    EXPECT_EQ(cd_status() & 0x18, 0x18);
}

TEST(CdromRegisters, MaskedInterruptWaitsForTheEnableAndNextEventIgnoresIt) {
    cd_power_on();
    cd_write(2, 1, 0x00);   // every type masked
    cd_command(0x01);
    EXPECT_EQ(cdrom_next_event(0xFFFFFFFFu), 0xFFFFFFFFu) << "a masked response is no event";
    cd_advance(50000);
    EXPECT_FALSE(line_pending());
    EXPECT_EQ(cd_irq_type(), 3) << "the response still waits for its acknowledge";
    cd_write(2, 1, 0x1F);
    EXPECT_EQ(cdrom_next_event(0xFFFFFFFFu), 0u);
    cd_advance(1);
    EXPECT_TRUE(line_pending()) << "unmasking raises it at the next tick";
    // A raised interrupt only waits for the acknowledge: no tick is needed for it.
    EXPECT_EQ(cdrom_next_event(0xFFFFFFFFu), 0xFFFFFFFFu);
    // Without the CD-ROM line in the mask the controller never asks for time.
    cd_ack();
    cd_command(0x01);
    EXPECT_EQ(cdrom_next_event(~(1u << IRQ_CDROM)), 0xFFFFFFFFu);
    EXPECT_EQ(cdrom_next_event(0xFFFFFFFFu), 5000u);
}

TEST(CdromRegisters, CommandWrittenBeforeTheAcknowledgeRunsAfterItWithItsParameters) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
    cd_command(0x01);
    cd_wait_irq();
    // Setloc written while INT3 is unacknowledged: queued with the parameters given so far.
    cd_command(0x02, {0x00, 0x02, 0x10});
    EXPECT_EQ(cd_status() & 0x80, 0x80) << "busy: a command is queued";
    EXPECT_EQ(cdrom_setloc_lba(), -1);
    cd_advance(100000);
    EXPECT_EQ(cdrom_setloc_lba(), -1) << "it waits for the acknowledge";
    // Parameters written after the queue belong to a later command.
    cdrom_reg_write(0x1F801802, 0x77);
    EXPECT_EQ(cd_response(), (V{0x02}));
    cd_ack();
    EXPECT_EQ(cd_status() & 0x80, 0);
    EXPECT_EQ(cdrom_setloc_lba(), 10);
    EXPECT_EQ(cd_next_response(), (V{3, 0x02}));
}

// Setloc to lba and ReadN on the mounted image; returns when INT3 has been acknowledged.
static void start_read(uint32_t lba, uint8_t mode = 0) {
    EXPECT_EQ(cd_exchange(0x0E, {mode})[0], 3);
    EXPECT_EQ(cd_exchange(0x02, msf_of(lba))[0], 3);
    V r = cd_exchange(0x06);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], 0x22) << "motor on, reading";
}

static Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

static Bytes data_register_bytes(size_t n) {
    Bytes out;
    cdrom_reg_write(0x1F801800, 0);
    for (size_t i = 0; i < n; ++i) out.push_back(cdrom_reg_read(0x1F801802));
    return out;
}

TEST(CdromDataPath, FirstSectorComesAfterTheReadDelayAndReadsThroughTheDataRegister) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
    start_read(7);
    const uint64_t t = cd_wait_irq();
    // Two sector times at normal speed from ReadN, plus 5,000 to the interrupt, less the time
    // the INT3 exchange took already.
    EXPECT_LE(t, 903168u + 5000u);
    EXPECT_GT(t, 903168u - 20000u);
    EXPECT_EQ(cd_irq_type(), 1);
    EXPECT_EQ(cd_response(), (V{0x22}));
    EXPECT_EQ(cd_status() & 0x40, 0) << "data path closed until the request bit";
    cd_write(3, 0, 0x80);
    EXPECT_EQ(cd_status() & 0x40, 0x40);
    Bytes want = data_sector(7);
    EXPECT_EQ(data_register_bytes(16), Bytes(want.begin(), want.begin() + 16));
    // Clearing the request bit rewinds the slot to its first byte.
    cd_write(3, 0, 0x00);
    cd_write(3, 0, 0x80);
    EXPECT_EQ(data_register_bytes(2048), want);
    EXPECT_EQ(cd_status() & 0x40, 0) << "slot used up";
    EXPECT_EQ(cdrom_reg_read(0x1F801802), 0);
    cd_ack();
}

TEST(CdromDataPath, DmaDeliversTheSectorSizeOfEachMode) {
    struct Case {
        const char* name;
        bool raw_image;
        uint8_t mode;
        uint32_t size;
    };
    const Case cases[] = {
        {"user data, raw image", true, 0x00, 2048},
        {"user data, plain image", false, 0x00, 2048},
        {"whole sector, raw image", true, 0x20, 2340},
        {"whole sector, plain image", false, 0x20, 2060},
        {"whole sector, double speed", true, 0xA0, 2340},
    };
    const uint32_t lba = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cd_power_on();
        TempDir dir;
        ASSERT_TRUE(cd_mount(c.raw_image ? write_data_bin(dir, 20) : write_data_iso(dir, 20)));
        start_read(lba, c.mode);
        ASSERT_NE(cd_wait_irq(), ~uint64_t(0));
        ASSERT_EQ(cd_irq_type(), 1);
        Bytes want;
        const Bytes user = data_sector(lba);
        if (c.size == 2048) {
            want = user;
        } else if (c.size == 2340) {
            Bytes raw = raw_sector(lba, user.data(), 2);
            want.assign(raw.begin() + 12, raw.end());
        } else {
            want = msf_of(lba);
            want.push_back(0x02);
            want.resize(12, 0);
            want.insert(want.end(), user.begin(), user.end());
        }
        EXPECT_FALSE(cdrom_dma_word_ready()) << "no data before the request bit";
        EXPECT_EQ(cdrom_dma_read_word(), 0u);
        cd_write(3, 0, 0x80);
        EXPECT_EQ(cdrom_dma_sector_words(), (c.size + 3) / 4);
        Bytes got;
        while (cdrom_dma_word_ready()) {
            const uint32_t w = cdrom_dma_read_word();
            for (int b = 0; b < 4; ++b) got.push_back(uint8_t(w >> (8 * b)));
        }
        EXPECT_EQ(got.size(), c.size);
        EXPECT_EQ(got, want);
        EXPECT_EQ(cdrom_dma_read_word(), 0u) << "nothing beyond the sector";
        cd_ack();
    }
}

TEST(CdromDataPath, DmaSectorWordsDefaultsToTheModeWhenNoSectorWaits) {
    cd_power_on();
    EXPECT_EQ(cdrom_dma_sector_words(), 512u);
    g_cdrom.mode = 0x20;
    EXPECT_EQ(cdrom_dma_sector_words(), 585u);
}

TEST(CdromDataPath, SectorDuringAnUnacknowledgedInt1IsHeldThenReleasedAfterTheAcknowledge) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
    start_read(3);
    ASSERT_NE(cd_wait_irq(), ~uint64_t(0));
    ASSERT_EQ(cd_irq_type(), 1);
    cd_write(3, 0, 0x80);
    EXPECT_EQ(data_register_bytes(4), head(data_sector(3), 4));
    // The next sector arrives while INT1 waits: it takes the data path at once, its INT1 is held.
    cd_advance(451584);
    EXPECT_EQ(g_cdrom.int1_pended, 1u);
    EXPECT_EQ(g_cdrom.int1_lost, 0u);
    cd_write(3, 0, 0x00);
    cd_write(3, 0, 0x80);
    EXPECT_EQ(data_register_bytes(4), head(data_sector(4), 4));
    // A second one before the acknowledge loses the first one's INT1.
    cd_advance(451584);
    EXPECT_EQ(g_cdrom.int1_pended, 2u);
    EXPECT_EQ(g_cdrom.int1_lost, 1u);
    const uint64_t fires = cdrom_dataready_fires();

    cd_ack();
    const uint64_t acked = psx_cycle_count;
    cd_advance(499);
    EXPECT_EQ(cd_irq_type(), 0) << "held INT1 not yet released";
    cd_advance(1);
    EXPECT_EQ(cd_irq_type(), 1) << "queued 500 cycles after the acknowledge";
    EXPECT_EQ(cdrom_dataready_fires(), fires + 1);
    EXPECT_FALSE(line_pending());
    cd_advance(4999);
    EXPECT_FALSE(line_pending());
    cd_advance(1);
    EXPECT_TRUE(line_pending());
    EXPECT_EQ(psx_cycle_count - acked, 5500u);
    EXPECT_EQ(cd_response(), (V{0x22}));
    cd_write(3, 0, 0x00);
    cd_write(3, 0, 0x80);
    EXPECT_EQ(data_register_bytes(2048), data_sector(5));
}

TEST(CdromDataPath, ReadTimerBoundsNextEventAndMaskHidesIt) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
    start_read(0);
    const uint32_t e = cdrom_next_event(0xFFFFFFFFu);
    EXPECT_GT(e, 0u);
    EXPECT_LE(e, 903168u);
    EXPECT_EQ(cdrom_next_event(0), 0xFFFFFFFFu) << "masked line: no event even while reading";
    EXPECT_TRUE(cdrom_data_read_active());
    EXPECT_FALSE(cdrom_media_busy());
}

TEST(CdromDataPath, InitWithAMissingImageLeavesTheDriveEmpty) {
    cd_power_on();
    TempDir dir;
    EXPECT_FALSE(cd_mount(dir / "missing.cue"));
    EXPECT_EQ(g_cdrom.disc, nullptr);
    EXPECT_EQ(cd_exchange(0x01), (V{3, 0x10}));
    EXPECT_EQ(cd_exchange(0x06), (V{5, 0x11}));
}

TEST(CdromDataPath, ReadSpeedDivisorShortensTheSectorInterval) {
    struct Case {
        int32_t divisor;
        uint8_t mode;
        uint64_t interval;   // INT1 to INT1 with the guest acknowledging at once
    };
    // A faster read also holds its timer while INT1 has not been taken: the 5,000 cycles from
    // queuing to the interrupt add to its interval.
    const Case cases[] = {
        {1, 0x00, 451584},
        {1, 0x80, 225792},
        {2, 0x00, 225792 + 5000},
        {4, 0x00, 112896 + 5000},
        {0, 0x00, 17640 + 5000},   // instant: 564,480 / 32 sectors a frame
        {4, 0x40, 451584},         // XA-ADPCM mode keeps real time and never holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " mode " << int(c.mode));
        cd_power_on();
        TempDir dir;
        ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
        g_cdrom.active_divisor = c.divisor;
        start_read(0, c.mode);
        ASSERT_EQ(cd_next_response(), (V{1, 0x22}));
        const uint64_t first = psx_cycle_count;
        ASSERT_EQ(cd_next_response(), (V{1, 0x22}));
        EXPECT_EQ(psx_cycle_count - first, c.interval);
    }
}

TEST(CdromDataPath, FasterReadsWaitUpToOneSectorTimeForTheGuestToTakeInt1) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
    g_cdrom.active_divisor = 4;
    start_read(0);
    ASSERT_NE(cd_wait_irq(), ~uint64_t(0));   // INT1 of LBA 0 stays unacknowledged
    cd_advance(112896 * 3);
    EXPECT_EQ(cdrom_last_sector_lba(), 0) << "held back while the guest has not taken INT1";
    EXPECT_GT(g_cdrom.hold_count, 0u);
    cd_advance(451584);
    EXPECT_EQ(cdrom_last_sector_lba(), 1) << "after one sector time the read runs on";
    EXPECT_EQ(g_cdrom.int1_pended, 1u);
}
