// NOT YET BUILT: render passes are absent, so no pass window ever opens and the bus never asks.
// Should it be asked, RAM and scratchpad writes go through the view and everything else is
// refused as "other".
#include "render/render_pass_check.h"

namespace {
void write_bytes(uint8_t* base, uint32_t mask, uint32_t offset, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) base[(offset + i) & mask] = uint8_t(value >> (8 * i));
}
}  // namespace

int32_t render_pass_check_write(const GuestMemoryView& view, uint32_t address, uint32_t value,
                                uint32_t width) {
    if (address >= 0xC0000000u) return 5;
    if (view.isolated) return -1;
    if (width != 1 && width != 2) width = 4;
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys < 0x800000 && view.ram && view.ram_size) {
        write_bytes(view.ram, view.ram_size - 1, phys, value, width);
        return -1;
    }
    if ((phys & 0x1FFFFC00) == 0x1F800000 && view.scratchpad && view.scratchpad_size) {
        write_bytes(view.scratchpad, view.scratchpad_size - 1, phys, value, width);
        return -1;
    }
    return 5;
}
