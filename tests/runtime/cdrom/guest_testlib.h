// Guest programs against the real console: power-on of memory, bus, scheduler, devices and
// interpreter with no translated code, and loading of an assembled fixture into RAM.
#pragma once
#include <cstdint>
#include <string>

#include "cdrom_testlib.h"

// The console with no translated code: memory, bus, clock with the real devices, interpreter.
void console_power_on();
// Loads GUEST_DIR/name (at most 64 KiB) at a physical RAM address; false when it is missing.
bool load_program(const char* name, uint32_t phys);
uint32_t ram_word_phys(uint32_t phys);

// RAM of the cd_dma_read fixture: results, the Setloc target (BCD), the sector buffer.
constexpr uint32_t CD_PROGRAM = 0x10000, CD_RESULTS = 0x20000, CD_TARGET = 0x20100, CD_BUFFER = 0x30000;

// Starts DMA channel 3 into RAM for one 2,048-byte sector (it stays pending while no DMA ticks).
void start_cd_dma(uint32_t madr);

// The standard boot ISO written into dir as a raw Mode 2 image, with where one of its files lies
// (found on the host side) and that file's first sector.
struct BootDiscFile {
    std::string path;
    uint32_t lba = 0;
    Bytes sector;
};
bool write_boot_disc(const TempDir& dir, const char* file, BootDiscFile* out);

// A disc holding the ovl_payload program as its file OVL.BIN, written into dir as a raw Mode 2
// image at out->path; out->lba is the file's first sector. False when the payload is missing.
bool write_overlay_disc(const TempDir& dir, BootDiscFile* out);

// Loads cd_dma_read at CD_PROGRAM, points it at lba, fills the buffer with 0xEE and runs it in
// the interpreter until it returns. False when the fixture is missing.
bool run_cd_dma_read(uint32_t lba);
