/*
 * Gives the core tests a known starting state and moves programs, words and cycle counts between
 * host and guest. Power-on has to come first because it clears guest RAM; a test then places its
 * code, runs it and reads the results back.
 */
#include "interp_testlib.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/draw_distance.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "translated_fixture.h"

void interp_test_power_on() {
    dispatch_test_power_on();
    dispatch_tables_set(nullptr, nullptr);
    draw_distance_reset();
    std::memset(guest_ram, 0, GUEST_RAM_CAPACITY);
}

std::vector<uint8_t> guest_file(const std::string& file) {
    std::vector<uint8_t> bytes;
    std::string path = std::string(GUEST_DIR) + "/" + file;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

void load_guest(const std::string& file, uint32_t phys) {
    std::vector<uint8_t> bytes = guest_file(file);
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint32_t a = phys + uint32_t(i);
        // Bytes that land in neither region are dropped. For the ROM one unsigned compare bounds
        // both ends, since an address below it wraps to a huge offset.
        if (a < GUEST_RAM_CAPACITY) guest_ram[a] = bytes[i];
        else if (a - 0x1FC00000 < BIOS_ROM_SIZE) bios_rom[a - 0x1FC00000] = bytes[i];
    }
}

void put_word(uint32_t phys, uint32_t word) {
    if (phys < GUEST_RAM_CAPACITY) mem_write_le32(guest_ram + phys, word);
    else mem_write_le32(bios_rom + (phys - 0x1FC00000), word);
}

// The mask strips the segment bits, so 0x80020000 reads offset 0x20000.
uint32_t ram_word(uint32_t address) { return mem_read_le32(guest_ram + (address & 0x7FFFFF)); }

void run_guest(uint32_t pc) { bios_dispatch(&g_cpu, pc, 0); }

uint64_t cycles_now() {
    flush_deferred_cycles();
    return psx_cycle_count;
}
