// End to end: an assembled guest program, run by the interpreter against the real bus,
// scheduler, DMA controller and CD-ROM controller, reads a known sector of an ISO9660 disc
// into RAM with Setloc, ReadN and DMA channel 3. Also the data path while a DMA runs.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom_testlib.h"
#include "guest_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"

using V = std::vector<uint8_t>;

namespace {
constexpr uint32_t RESULTS = CD_RESULTS, BUFFER = CD_BUFFER;
}  // namespace

TEST(CdromEndToEnd, GuestProgramReadsAKnownSectorWithSetlocReadNAndDma) {
    TempDir dir;
    BootDiscFile cnf;
    ASSERT_TRUE(write_boot_disc(dir, "SYSTEM.CNF", &cnf)) << "genisoimage";
    const Bytes& want = cnf.sector;

    console_power_on();
    ASSERT_TRUE(cd_mount(cnf.path));
    ASSERT_TRUE(run_cd_dma_read(cnf.lba));

    EXPECT_EQ(ram_word_phys(RESULTS + 0), 3u) << "Setloc answered INT3";
    EXPECT_EQ(ram_word_phys(RESULTS + 4), 3u) << "ReadN answered INT3";
    EXPECT_EQ(ram_word_phys(RESULTS + 8), 1u) << "data ready";
    EXPECT_EQ(ram_word_phys(RESULTS + 12), 0x22u) << "motor on, reading";
    EXPECT_EQ(ram_word_phys(RESULTS + 16) & 0x01000000u, 0u) << "the transfer completed";
    EXPECT_EQ(ram_word_phys(RESULTS + 20), 3u) << "Pause answered INT3";
    EXPECT_EQ(ram_word_phys(RESULTS + 24), 0xC0DEC0DEu) << "the program ran to its end";
    EXPECT_EQ(Bytes(guest_ram + BUFFER, guest_ram + BUFFER + 2048), want);
    EXPECT_EQ(guest_ram[BUFFER + 2048], 0xEE) << "nothing beyond the sector";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(guest_ram + BUFFER), 4), "BOOT");
    EXPECT_EQ(cdrom_last_sector_lba(), int32_t(cnf.lba));
}

TEST(CdromEndToEnd, SectorsDueDuringARunningDmaReplaceTheSlotWithoutInterrupts) {
    TempDir dir;
    console_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
    cd_exchange(0x02, msf_of(2));
    cd_exchange(0x06);
    ASSERT_NE(cd_wait_irq(), ~uint64_t(0));
    ASSERT_EQ(cd_irq_type(), 1);
    start_cd_dma(BUFFER);
    ASSERT_TRUE(dma_cdrom_pending());
    // INT1 stays unacknowledged: the next two sectors replace the data path silently.
    cd_advance(451584);
    cd_advance(451584);
    EXPECT_EQ(g_cdrom.int1_pended, 0u);
    EXPECT_EQ(g_cdrom.int1_lost, 0u);
    EXPECT_EQ(g_cdrom.int1_pending_now, 0);
    EXPECT_EQ(g_cdrom.read_slot, g_cdrom.write_slot);
    EXPECT_EQ(cdrom_last_sector_lba(), 4);
    cd_write(3, 0, 0x80);
    Bytes got;
    cdrom_reg_write(0x1F801800, 0);
    for (int i = 0; i < 2048; ++i) got.push_back(cdrom_reg_read(0x1F801802));
    EXPECT_EQ(got, data_sector(4));
    cd_response();
    cd_ack();
    cd_advance(20000);
    EXPECT_EQ(cd_irq_type(), 0) << "no INT1 owed for the replaced sectors";
}
