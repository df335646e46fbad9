// The render passes' check of a guest write made inside a render-pass window.
#pragma once
#include <cstdint>

#include "runtime/core/bus.h"

// Performs or refuses the write: a negative result means written or ignored, 0-5 a refusal
// reason (0 SPU, 1 CD-ROM, 3 DMA, 4 GPU port of a wrong form, 5 other).
int32_t render_pass_check_write(const GuestMemoryView& view, uint32_t address, uint32_t value,
                                uint32_t width);
