// The inline RAM store of the interpreter's block runner. A CPU store to main RAM needs nothing
// but the write (and the store count) when no bus-wide hook is on (write observer, render-pass
// journal, lockstep, data-shard capture, cache isolation, a DMA or host write in progress) and
// the page needs no notification: not the kernel's first 64 KiB (dirty notes, suppressed
// stores), not the watched word's page, no text-guard image or native overlay code
// (ram_store_page_flags), no executed code (executed_page_bitmap). Everything else, and a value
// of 0x2000 (the event-callback guard), an access that wraps at the end of RAM or any address
// outside RAM, returns false and goes through the bus.
#pragma once
#include <cstdint>

#include "runtime/core/bus.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma_context.h"

// Bus-wide: every store takes the full path.
inline bool bus_stores_hooked() {
    return bus_write_observer != nullptr || render_pass_window_active || lockstep_state != 0 || shard_recording ||
           host_write_depth != 0 || dma_depth > 0 ||
           (bus_status_word_ptr != nullptr && (*bus_status_word_ptr & (1u << 16)) != 0);
}

// W bytes of value at address, done in line: true; false when the bus must do it.
template <uint32_t W>
inline bool bus_ram_store_inline(uint32_t address, uint32_t value) {
    if (address >= 0xC0000000u) return false;
    const uint32_t phys = address & 0x1FFFFFFF;
    if (phys >= GUEST_RAM_CAPACITY) return false;
    const uint32_t offset = phys & ram_mirror_mask;
    const uint32_t page = offset >> RAM_PAGE_SHIFT;
    if (offset < 0x10000 || page == (D44_WATCH_OFFSET >> RAM_PAGE_SHIFT) || ram_store_page_flags[page] != 0 ||
        (executed_page_bitmap[page >> 5] >> (page & 31) & 1) != 0 || offset > ram_mirror_mask - (W - 1))
        return false;
    if (W == 4 && value == 0x2000) return false;
    if (bus_stores_hooked()) return false;
    ++guest_store_count;
    if constexpr (W == 4) mem_write_le32(guest_ram + offset, value);
    else if constexpr (W == 2) mem_write_le16(guest_ram + offset, uint16_t(value));
    else guest_ram[offset] = uint8_t(value);
    return true;
}
