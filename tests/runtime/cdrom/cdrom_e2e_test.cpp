// End to end: an assembled guest program, run by the interpreter against the real bus,
// scheduler, DMA controller and CD-ROM controller, reads a known sector of an ISO9660 disc
// into RAM with Setloc, ReadN and DMA channel 3. Also the data path while a DMA runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "cdrom_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/iso9660.h"
#include "runtime/core/arenas.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/callout.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/timers.h"
#include "runtime/overlay/bios_backend.h"

using V = std::vector<uint8_t>;

namespace {
constexpr uint32_t PROGRAM = 0x10000, RESULTS = 0x20000, TARGET = 0x20100, BUFFER = 0x30000;

// The console with no translated code: memory, bus, clock with the real devices, interpreter.
void console_power_on() {
    memory_map_reset();
    bus_reset();
    arenas_reset();
    io_dispatch_reset();
    ram_tracking_reset();
    scheduler_device_ops_default();
    scheduler_reset();
    irq_reset();
    exception_state_reset();
    interp_reset();
    icache_reset();
    callout_reset();
    dynamic_dispatch_reset();
    dispatch_reset();
    bios_dispatch_reset();
    dispatch_trace_reset();
    code_guard_reset();
    bios_backend_registry_reset();
    dispatch_tables_set(nullptr, nullptr);
    std::memset(guest_ram, 0, GUEST_RAM_CAPACITY);
    dma_reset();
    timers_reset();
    cd_power_on();
    psx_cycle_count = 0;
    cpu_context_init(&g_cpu);
    g_cpu.read32 = bus_read32;
    g_cpu.write32 = bus_write32;
    g_cpu.read16 = bus_read16;
    g_cpu.write16 = bus_write16;
    g_cpu.read8 = bus_read8;
    g_cpu.write8 = bus_write8;
    g_cpu.gpr[29] = 0x801FFF00;
}

bool load_program(const char* name, uint32_t phys) {
    std::string path = std::string(GUEST_DIR) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    size_t n = std::fread(guest_ram + phys, 1, 0x10000, f);
    std::fclose(f);
    return n > 0;
}

uint32_t ram_word(uint32_t phys) {
    uint32_t w;
    std::memcpy(&w, guest_ram + phys, 4);
    return w;
}

// Starts DMA channel 3 into RAM for one 2,048-byte sector (it stays pending while no DMA ticks).
void start_cd_dma(uint32_t madr) {
    dma_reg_write(0x1F8010F0, dma_dpcr_read() | 0x8000);
    dma_reg_write(0x1F8010B0, madr);
    dma_reg_write(0x1F8010B4, 0x00010200);
    dma_reg_write(0x1F8010B8, 0x11000000);
}
}  // namespace

TEST(CdromEndToEnd, GuestProgramReadsAKnownSectorWithSetlocReadNAndDma) {
    TempDir dir;
    Bytes iso = make_boot_iso();
    ASSERT_FALSE(iso.empty()) << "genisoimage";
    const std::string path = dir / "boot.bin";
    write_file(path, raw_from_iso(iso, 2));

    // Where SYSTEM.CNF lies, found on the host side.
    DiscImage img;
    disc_image_init(&img);
    ASSERT_TRUE(disc_image_open(&img, path));
    IsoDirEntry cnf;
    ASSERT_TRUE(disc_image_find_file(&img, "SYSTEM.CNF", &cnf));
    disc_image_close(&img);
    Bytes want(iso.begin() + size_t(cnf.lba) * 2048, iso.begin() + size_t(cnf.lba + 1) * 2048);

    console_power_on();
    ASSERT_TRUE(cd_mount(path));
    ASSERT_TRUE(load_program("cd_dma_read.bin", PROGRAM));
    const V msf = msf_of(cnf.lba);
    std::memcpy(guest_ram + TARGET, msf.data(), 3);
    std::memset(guest_ram + BUFFER, 0xEE, 4096);

    bios_dispatch(&g_cpu, 0x80000000 | PROGRAM, 0);

    EXPECT_EQ(ram_word(RESULTS + 0), 3u) << "Setloc answered INT3";
    EXPECT_EQ(ram_word(RESULTS + 4), 3u) << "ReadN answered INT3";
    EXPECT_EQ(ram_word(RESULTS + 8), 1u) << "data ready";
    EXPECT_EQ(ram_word(RESULTS + 12), 0x22u) << "motor on, reading";
    EXPECT_EQ(ram_word(RESULTS + 16) & 0x01000000u, 0u) << "the transfer completed";
    EXPECT_EQ(ram_word(RESULTS + 20), 3u) << "Pause answered INT3";
    EXPECT_EQ(ram_word(RESULTS + 24), 0xC0DEC0DEu) << "the program ran to its end";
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
