// The render passes' checks on guest accesses made inside a render-pass window
// (render_pass_window_active, scheduler.h). The bus hands every write that is not journaled to
// check_write and the I/O dispatch asks device_guard before a device read. The renderer attaches
// them at start-up (render/passes). With none attached a window lets no access reach the
// machine: writes are refused as "other" (5) and device reads give 0.
#pragma once
#include <cstdint>

#include "runtime/core/bus.h"

struct RenderPassBusHooks {
    // -1: written or absorbed; 0-5: the class of a refused write (see render_pass_write_refusals).
    int32_t (*check_write)(const GuestMemoryView& view, uint32_t address, uint32_t value, uint32_t width);
    // 1 lets the I/O read through; 0 makes it read 0 without reaching the device.
    int32_t (*device_guard)(uint32_t address, uint32_t width);
};

extern RenderPassBusHooks render_pass_bus_hooks;

void render_pass_bus_hooks_set(const RenderPassBusHooks& hooks);

inline int32_t render_pass_hook_check_write(const GuestMemoryView& view, uint32_t address, uint32_t value,
                                            uint32_t width) {
    return render_pass_bus_hooks.check_write ? render_pass_bus_hooks.check_write(view, address, value, width) : 5;
}
inline int32_t render_pass_hook_device_guard(uint32_t address, uint32_t width) {
    return render_pass_bus_hooks.device_guard ? render_pass_bus_hooks.device_guard(address, width) : 0;
}
