/*
 * Holds the guest's memory arrays, the RAM size mode and the text captured from the guest. A size
 * request only sets a flag; ram_size_apply turns it into the size and mirror mask that later reads
 * use. Captured characters go both to a ring for guest_tty_tail and to a line buffer printed to
 * stderr.
 */
#include "runtime/core/memory_map.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/ram_tracking.h"

alignas(64) uint8_t guest_ram[GUEST_RAM_CAPACITY];
alignas(64) uint8_t guest_scratchpad[SCRATCHPAD_SIZE];
alignas(64) uint8_t bios_rom[BIOS_ROM_SIZE];
uint32_t cache_control;

uint32_t guest_ram_size = GUEST_RAM_2MB;
uint32_t ram_mirror_mask = GUEST_RAM_2MB - 1;
uint64_t code_view_serial = 1;
bool ram_8mb_requested;

uint8_t* guest_ram_base() { return guest_ram; }
uint8_t* guest_scratchpad_base() { return guest_scratchpad; }
bool guest_ram_is_8mb() { return guest_ram_size > GUEST_RAM_2MB; }

int ram_8mb_request(int flag) {
    ram_8mb_requested = flag != 0;
    return 1;
}

void ram_8mb_request_clear() { ram_8mb_requested = false; }

uint32_t ram_size_apply() {
    guest_ram_size = ram_8mb_requested ? GUEST_RAM_CAPACITY : GUEST_RAM_2MB;
    // Size minus one works as a mask because both sizes are powers of two. Raising the serial then
    // voids what was proven of decoded code under the old size.
    ram_mirror_mask = guest_ram_size - 1;
    ++code_view_serial;
    return GUEST_RAM_2MB;
}

void guest_ram_clear_low16() { std::memset(guest_ram, 0, 16); }

int guest_word_peek(uint32_t address, uint32_t* out) {
    if (address >= 0xC0000000u || (address & 3) != 0) return 0;
    uint32_t phys = address & 0x1FFFFFFF;
    const uint8_t* p = nullptr;
    if (phys < GUEST_RAM_CAPACITY) {
        // With 2 MB, 0x80200004 becomes physical 0x200004 and folds to offset 4.
        uint32_t off = phys & ram_mirror_mask;
        if (off + 4 <= guest_ram_size) p = guest_ram + off;
    } else if (phys >= 0x1F800000 && phys <= 0x1F8003FC) {
        p = guest_scratchpad + (phys & 0x3FF);
    } else if (phys >= 0x1FC00000 && phys <= 0x1FC7FFFC) {
        p = bios_rom + (phys - 0x1FC00000);
    }
    if (!p) return 0;
    if (out) *out = mem_read_le32(p);
    return 1;
}

void memory_map_reset() {
    // The stores change wholesale here, so the code epoch moves on; code_view_serial is not set
    // back to 1.
    code_write_epoch_bump();
    std::memset(guest_ram, 0, sizeof guest_ram);
    std::memset(guest_scratchpad, 0, sizeof guest_scratchpad);
    std::memset(bios_rom, 0, sizeof bios_rom);
    cache_control = 0;
    ram_8mb_requested = false;
    guest_ram_size = GUEST_RAM_2MB;
    ram_mirror_mask = GUEST_RAM_2MB - 1;
    guest_tty_reset();
}

// ---- Guest TTY capture ----
// Nothing in the console model feeds it; the diagnostics' TTY dump reads it.

namespace {
constexpr size_t TTY_RING_SIZE = 65536;
constexpr size_t TTY_LINE_MAX = 255;   // characters a line holds before it is printed
char tty_ring[TTY_RING_SIZE];
// The total ever written, not a ring position; its remainder by TTY_RING_SIZE is the next slot.
uint64_t tty_written;
char tty_line[TTY_LINE_MAX + 1];
size_t tty_line_len;

void tty_flush_line() {
    tty_line[tty_line_len] = '\0';
    std::fprintf(stderr, "tty: %s\n", tty_line);
    tty_line_len = 0;
}
}  // namespace

void guest_tty_putc(char c) {
    tty_ring[tty_written % TTY_RING_SIZE] = c;
    ++tty_written;
    // A carriage return stays in the ring but never reaches the printed line.
    if (c == '\r') return;
    if (c == '\n') {
        tty_flush_line();
        return;
    }
    if (tty_line_len >= TTY_LINE_MAX) tty_flush_line();  // the overflowing character starts the next line
    tty_line[tty_line_len++] = c;
}

size_t guest_tty_tail(char* buf, size_t n, uint64_t* total) {
    if (total) *total = tty_written;
    size_t count = n;
    if (count > tty_written) count = static_cast<size_t>(tty_written);
    if (count > TTY_RING_SIZE) count = TTY_RING_SIZE;
    // With 70000 written and n 100000, count is 65536 and start 4464, the oldest character the
    // ring still holds.
    uint64_t start = tty_written - count;
    for (size_t i = 0; i < count; ++i) buf[i] = tty_ring[(start + i) % TTY_RING_SIZE];
    return count;
}

void guest_tty_reset() {
    tty_written = 0;
    tty_line_len = 0;
}
