// The write filter of a render pass. Inside the pass window a write may change only what the
// checkpoint puts back: RAM (any mirror folds into it), the scratchpad, the interrupt and DMA
// control registers, the GPU and ordering-table DMA channels, GP0 words and the two GP1
// commands that change no display state (DMA direction, GPU info). Everything else is dropped
// and counted by class.
#include "render/passes/render_pass_check.h"

#include "render/passes/render_pass_guard.h"
#include "runtime/core/render_pass_hooks.h"

namespace {
void write_bytes(uint8_t* base, uint32_t mask, uint32_t offset, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) base[(offset + i) & mask] = uint8_t(value >> (8 * i));
}
bool within(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }
}  // namespace

int32_t render_pass_io_class(uint32_t address, uint32_t value, uint32_t width) {
    const uint32_t phys = address & 0x1FFFFFFF;
    if (phys == 0x1F801814) return width == 4 && ((value >> 24) == 0x04 || (value >> 24) == 0x10) ? -1 : 4;
    if (phys == 0x1F801810) return width == 4 ? -1 : 4;
    if (within(phys, 0x1F801070, 0x1F801077) || within(phys, 0x1F8010F0, 0x1F8010F7) ||
        within(phys, 0x1F8010A0, 0x1F8010AF) || within(phys, 0x1F8010E0, 0x1F8010EF))
        return -1;
    if (within(phys, 0x1F801080, 0x1F8010FF)) return 3;
    if (within(phys, 0x1F801C00, 0x1F801FFF)) return 0;
    if (within(phys, 0x1F801800, 0x1F801803)) return 1;
    if (within(phys, 0x1F801100, 0x1F80112F)) return 2;
    return 5;
}

int32_t render_pass_check_write(const GuestMemoryView& view, uint32_t address, uint32_t value,
                                uint32_t width) {
    if (address >= 0xC0000000u) return 5;
    if (view.isolated) return -1;
    if (width != 1 && width != 2) width = 4;
    uint32_t phys = address & 0x1FFFFFFF;
    // RAM mirrors below 8 MB fold into the RAM with the mirror mask (RAM size - 1).
    if (phys < 0x800000 && view.ram && view.ram_size) {
        write_bytes(view.ram, view.ram_size - 1, phys & (view.ram_size - 1), value, width);
        return -1;
    }
    if (phys < 0x1F800000) return 5;
    if ((phys & 0x1FFFFC00) == 0x1F800000) {
        if (view.scratchpad && view.scratchpad_size)
            write_bytes(view.scratchpad, view.scratchpad_size - 1, phys, value, width);
        return -1;
    }
    if (phys < 0x1F801000 || phys > 0x1F803FFF) return 5;
    const int32_t cls = render_pass_io_class(address, value, width);
    if (cls < 0 && view.io_write) view.io_write(address, value, width);
    return cls;
}

void render_pass_attach_bus_hooks() {
    RenderPassBusHooks hooks{};
    hooks.check_write = render_pass_check_write;
    hooks.device_guard = render_pass_device_guard;
    render_pass_bus_hooks_set(hooks);
}
