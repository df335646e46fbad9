// RAM page tracking: per-4 KiB-page bitmaps over the 8 MB RAM window (dirty, native overlay
// pages) and page generations, kept current by the bus on every store and by DMA, host block
// writes, mod patches and snapshot loads. The code guards (code_guard.h) and dynamic dispatch
// read them to decide whether a PC may run translated code.
#pragma once
#include <cstdint>

#include "runtime/core/memory_map.h"

constexpr uint32_t RAM_PAGE_SHIFT = 12;
constexpr uint32_t RAM_PAGE_COUNT = 2048;          // 4 KiB pages of the 8 MB window
constexpr uint32_t RAM_PAGE_BITMAP_WORDS = 64;     // one bit per page

// Store notifications of the bus, in the bus's order for a RAM store at physical offset:
// ram_store_note_low (offsets below 0x10000), text_store_check, native_page_write_notify.
void ram_store_note_low(uint32_t offset);                             // dirty bit, kernel-bless marks
void text_store_check(uint32_t offset, uint32_t value, uint32_t width);   // text-modified bit (code_guard.cpp)
void native_page_write_notify(uint32_t offset, uint32_t width);       // executed maps, native pages

// Writes that are not CPU stores (DMA, host block writes, mod patches): kernel-bless
// invalidation, then the dirty bits of the page range.
void ram_write_notify(uint32_t address, uint32_t length);

// Dirty bitmap: pages written by DMA, host or mods, and pages 0-15 written by CPU stores.
extern uint32_t dirty_bitmap[RAM_PAGE_BITMAP_WORDS];
uint32_t dirty_bitmap_word(uint32_t i);            // 0 for i >= 64
uint32_t dirty_bitmap_words();                     // words covering the RAM size: 16 or 64
void dirty_bitmap_load(const uint32_t* words, uint32_t count);   // snapshot restore
bool ram_page_dirty(uint32_t offset);              // dirty bit of the page holding offset

// Native overlay pages and page generations.
void native_pages_mark(uint32_t address, uint32_t length);
void native_pages_unmark(uint32_t address, uint32_t length);
// Stores counted per page; a native candidate compares their sum over its ranges on every
// dispatch, so the sum is inline.
extern uint32_t page_generation[RAM_PAGE_COUNT];
inline uint64_t page_generation_sum(uint32_t address, uint32_t length) {   // 0 for an empty range
    if (length == 0 || address >= guest_ram_size) return 0;
    uint64_t end = uint64_t(address) + length - 1;
    if (end > guest_ram_size - 1) end = guest_ram_size - 1;
    uint64_t sum = 0;
    for (uint32_t p = address >> RAM_PAGE_SHIFT; p <= uint32_t(end) >> RAM_PAGE_SHIFT; ++p) sum += page_generation[p];
    return sum;
}

// Per-page flags of CPU stores to RAM (bus_fast_store.h): a page with a flag set needs the
// bus's store notifications. RAM_STORE_TEXT: the text guard's image covers part of the page;
// RAM_STORE_NATIVE: a native overlay page (the same pages as the native bitmap).
enum : uint8_t { RAM_STORE_TEXT = 1, RAM_STORE_NATIVE = 2 };
extern uint8_t ram_store_page_flags[RAM_PAGE_COUNT];
void ram_store_text_range(uint32_t lo, uint32_t hi);   // the text guard covers [lo, hi) (empty: none)

// Incremented whenever a dirty bit is newly set or the bitmaps are reset or loaded.
uint32_t ram_tracking_generation();

// Raised by every write that can change code the interpreter has decoded: a store into a page
// it ran code from (its maps are cleared), a DMA, host or mod write (ram_write_notify), a reset
// of RAM or of these maps, a snapshot load. A decoded block checked against its code words at
// one value needs no check again while the value stands.
extern uint32_t code_write_epoch;
inline void code_write_epoch_bump() {
    if (++code_write_epoch == 0) code_write_epoch = 1;   // 0 stands for "never trusted"
    ++code_view_serial;
}

// Clears every bitmap, the page generations and the interpreter's executed and entry maps
// (load_bios_image does this).
void ram_tracking_reset();
// After a snapshot load: new page generations, text bitmaps rescanned, kernel-bless marks cleared.
void guest_memory_after_state_load();
// When the game start is detected: clears the dirty bits of the game's translated text pages.
void game_text_pages_clean();
