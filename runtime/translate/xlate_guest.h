// Guest RAM as the translation code sees it: an address lies in RAM when its physical address is
// below 8 MB (any segment); bytes go through the RAM mirror; bytes beyond 8 MB read as 0 and
// are never written.
#pragma once
#include <cstdint>

#include "runtime/core/memory_map.h"

inline bool xlate_in_ram(uint32_t a) { return (a & 0x1F800000) == 0; }

inline uint8_t xlate_ram_read(uint32_t a) {
    if ((a & 0x1FFFFFFF) > 0x7FFFFF) return 0;
    return guest_ram[(a & 0x7FFFFF) & ram_mirror_mask];
}

inline void xlate_ram_write(uint32_t a, uint8_t v) {
    if ((a & 0x1FFFFFFF) > 0x7FFFFF) return;
    guest_ram[(a & 0x7FFFFF) & ram_mirror_mask] = v;
}

// Tells the code-integrity guard that n bytes from a were written by the host, so that its
// copy of the game's text follows them.
void xlate_report_write(uint32_t a, uint32_t n);
