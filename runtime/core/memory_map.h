// Guest memory map: the backing stores the bus reaches (main RAM, scratchpad, BIOS ROM, the
// cache-control register), the RAM size mode, and the guest TTY capture.
//
// Physical layout (addresses masked with 0x1FFFFFFF):
//   0x00000000-0x007FFFFF  main RAM (2 MB mirrored four times, or 8 MB)
//   0x00800000-0x00FFFFFF  private arena (used part only, see arenas.h)
//   0x1F000000-0x1F7FFFFF  expansion region 1: expansion arena, rest reads all ones
//   0x1F800000-0x1F8003FF  scratchpad
//   0x1F801000-0x1F803FFF  I/O registers (io_dispatch.h)
//   0x1FC00000-0x1FC7FFFF  BIOS ROM
//   virtual 0xFFFE0130     cache-control register (32-bit accesses only)
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t GUEST_RAM_CAPACITY = 0x800000;   // the RAM array is always 8 MB
constexpr uint32_t GUEST_RAM_2MB = 0x200000;
constexpr uint32_t SCRATCHPAD_SIZE = 0x400;
constexpr uint32_t BIOS_ROM_SIZE = 0x80000;
constexpr uint32_t CACHE_CONTROL_ADDR = 0xFFFE0130;

// Backing stores, little-endian, never freed.
extern uint8_t guest_ram[GUEST_RAM_CAPACITY];
extern uint8_t guest_scratchpad[SCRATCHPAD_SIZE];
extern uint8_t bios_rom[BIOS_ROM_SIZE];
extern uint32_t cache_control;                  // 0xFFFE0130

// RAM size mode: fixed by ram_size_apply inside load_bios_image for the rest of the run.
extern uint32_t guest_ram_size;                 // 0x200000 (default) or 0x800000
extern uint32_t ram_mirror_mask;                // 0x1FFFFF or 0x7FFFFF
extern bool ram_8mb_requested;
// Counts every change to how guest code is seen: the RAM size here, and every write that can
// change code (code_write_epoch_bump), clear of the executed-code map
// (executed_map_generation_bump) and flush of the interpreter's decoded blocks. What was proven
// of decoded code under one count holds while the count stays.
extern uint64_t code_view_serial;

uint8_t* guest_ram_base();                      // host pointer to the RAM array
uint8_t* guest_scratchpad_base();               // host pointer to the scratchpad
bool guest_ram_is_8mb();                        // size above 2 MB
int ram_8mb_request(int flag);                  // sets the request to flag's truth; returns 1
void ram_8mb_request_clear();
uint32_t ram_size_apply();                      // request -> size and mask; returns 0x200000
void guest_ram_clear_low16();                   // zeroes RAM bytes 0x00-0x0F

// Mods read guest words through this: 1 and *out (when given) for an aligned RAM word inside
// the RAM size, a scratchpad word or a ROM word; 0 for anything else.
int guest_word_peek(uint32_t address, uint32_t* out);

// Power-on state of the stores and the size mode (tests run many cases in one process).
void memory_map_reset();

// Little-endian access to a host byte array.
inline uint32_t mem_read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t mem_read_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void mem_write_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void mem_write_le16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

// RAM reads at a physical address below 8 MB, folded to the RAM size in use. An unaligned read
// that runs past the end of RAM wraps to its start, as the mirrors do; nothing past the array.
inline uint32_t guest_ram_read_le32(uint32_t phys) {
    const uint32_t off = phys & ram_mirror_mask;
    if (off <= ram_mirror_mask - 3) return mem_read_le32(guest_ram + off);
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) v |= uint32_t(guest_ram[(off + i) & ram_mirror_mask]) << (8 * i);
    return v;
}
inline uint16_t guest_ram_read_le16(uint32_t phys) {
    const uint32_t off = phys & ram_mirror_mask;
    if (off != ram_mirror_mask) return mem_read_le16(guest_ram + off);
    return uint16_t(guest_ram[off] | guest_ram[0] << 8);
}

// Guest TTY capture: a 64 KB ring of characters and a line buffer printed as "tty: %s".
void guest_tty_putc(char c);
// Copies the newest min(n, written, 65536) characters, oldest first, into buf; returns the
// count copied and stores the total ever written in *total (when given).
size_t guest_tty_tail(char* buf, size_t n, uint64_t* total);
void guest_tty_reset();
