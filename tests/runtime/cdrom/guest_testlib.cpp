/*
 * Sets up a whole console for tests that run guest code or drive CD DMA. console_power_on comes
 * first, since it clears RAM and would erase a program loaded earlier. The disc writers build an
 * image and look the wanted file up through the disc reader, so a test knows its LBA and first
 * sector beforehand. run_cd_dma_read then loads a guest program, places its arguments in RAM and
 * runs it.
 */
#include "guest_testlib.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cdrom_testlib.h"
#include "runtime/core/arenas.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/iso9660.h"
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
    // With null tables there is no translated code to dispatch to.
    dispatch_tables_set(nullptr, nullptr);
    std::memset(guest_ram, 0, GUEST_RAM_CAPACITY);
    dma_reset();
    timers_reset();
    cd_power_on();
    psx_cycle_count = 0;
    cpu_context_init(&g_cpu);
    // The accessors are set after the context is initialised, so that nothing it writes can
    // replace them.
    g_cpu.read32 = bus_read32;
    g_cpu.write32 = bus_write32;
    g_cpu.read16 = bus_read16;
    g_cpu.write16 = bus_write16;
    g_cpu.read8 = bus_read8;
    g_cpu.write8 = bus_write8;
    // Register 29 is the stack pointer; it starts just below the top of the 2 MiB of RAM.
    g_cpu.gpr[29] = 0x801FFF00;
}

bool load_program(const char* name, uint32_t phys) {
    std::string path = std::string(GUEST_DIR) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    // Up to 64 KiB is written from phys on, so that much room must remain in guest RAM. An empty
    // file counts as a failure.
    size_t n = std::fread(guest_ram + phys, 1, 0x10000, f);
    std::fclose(f);
    return n > 0;
}

uint32_t ram_word_phys(uint32_t phys) {
    uint32_t w;
    std::memcpy(&w, guest_ram + phys, 4);
    return w;
}

void start_cd_dma(uint32_t madr) {
    // Bit 15 of DPCR enables channel 3; the other channels keep their settings.
    dma_reg_write(0x1F8010F0, dma_dpcr_read() | 0x8000);
    dma_reg_write(0x1F8010B0, madr);
    // One block of 0x200 words, which is 2,048 bytes.
    dma_reg_write(0x1F8010B4, 0x00010200);
    // Written last because this starts the transfer, which needs address and size in place.
    dma_reg_write(0x1F8010B8, 0x11000000);
}

namespace {
// The ISO written into dir as a raw Mode 2 image named image_name, with where file lies in it.
bool write_disc(const TempDir& dir, const Bytes& iso, const char* image_name, const char* file, BootDiscFile* out) {
    // An empty ISO means genisoimage failed.
    if (iso.empty()) return false;
    out->path = dir / image_name;
    write_file(out->path, raw_from_iso(iso, 2));
    DiscImage img;
    disc_image_init(&img);
    if (!disc_image_open(&img, out->path)) return false;
    IsoDirEntry e;
    const bool found = disc_image_find_file(&img, file, &e);
    // Closed before the result is examined, so both outcomes release the image.
    disc_image_close(&img);
    if (!found) return false;
    out->lba = e.lba;
    // Raw image and ISO number their sectors alike, so the LBA found in one indexes the other.
    out->sector.assign(iso.begin() + size_t(e.lba) * 2048, iso.begin() + size_t(e.lba + 1) * 2048);
    return true;
}
}  // namespace

bool write_boot_disc(const TempDir& dir, const char* file, BootDiscFile* out) {
    return write_disc(dir, make_boot_iso(), "boot.bin", file, out);
}

bool write_overlay_disc(const TempDir& dir, BootDiscFile* out) {
    Bytes payload = read_file(std::string(GUEST_DIR) + "/ovl_payload.bin");
    // The payload must be exactly 16 bytes; it is then padded with zeros to fill one sector.
    if (payload.size() != 16) return false;
    payload.resize(2048, 0);
    return write_disc(dir, make_iso({{"OVL.BIN", payload}}, "OVLTEST"), "ovl.bin", "OVL.BIN", out);
}

bool run_cd_dma_read(uint32_t lba) {
    if (!load_program("cd_dma_read.bin", CD_PROGRAM)) return false;
    const std::vector<uint8_t> msf = msf_of(lba);
    std::memcpy(guest_ram + CD_TARGET, msf.data(), 3);
    // The fill spans two sectors, so a transfer running past the first would show.
    std::memset(guest_ram + CD_BUFFER, 0xEE, 4096);
    // Runs the program through its cached address, 0x80010000. The true returned below means that
    // it ran, not that the read succeeded; the guest's own results tell that.
    bios_dispatch(&g_cpu, 0x80000000 | CD_PROGRAM, 0);
    return true;
}

