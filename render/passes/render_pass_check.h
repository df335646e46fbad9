// The render passes' check of a guest write made inside a render-pass window.
#pragma once
#include <cstdint>

#include "runtime/core/bus.h"

// Performs or refuses the write: -1 means written (RAM, scratchpad, an allowed I/O register) or
// absorbed by the isolated cache; 0-5 the class of a refused write (0 SPU, 1 CD-ROM, 2 timers,
// 3 DMA, 4 GPU port of a wrong form, 5 other).
int32_t render_pass_check_write(const GuestMemoryView& view, uint32_t address, uint32_t value,
                                uint32_t width);
// The I/O part of the check on its own: -1 allowed, else the refusal class.
int32_t render_pass_io_class(uint32_t address, uint32_t value, uint32_t width);
// Hands this check and the device guard (render_pass_guard.h) to the bus and the I/O dispatch
// (runtime/core/render_pass_hooks.h). Start-up calls it once.
void render_pass_attach_bus_hooks();
