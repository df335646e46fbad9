// Precise slices: short interpreted runs of translated game blocks for exact interrupt timing.
// Not built yet: no slice ever runs.
#pragma once
#include <cstdint>

extern int32_t slice_active;   // 1 while a slice runs (JAL and JALR inside it are plain jumps)
