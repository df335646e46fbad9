// The dispatch tables the recompiler emits with the translated guest code. This build links no
// translated functions: every table is empty (zero rows) behind a valid header.
#pragma once
#include <cstdint>

#include "runtime/core/dispatch.h"

extern const BiosDispatchTable generated_bios_table;
extern const GameDispatchTable generated_game_table;

// Kernel labels and patch ranges of the built-in BIOS backend.
extern const KernelLabelEntry* const generated_kernel_labels;
extern const uint32_t generated_kernel_label_count;
extern const GuestRange* const generated_kernel_patch_ranges;
extern const uint32_t generated_kernel_patch_range_count;
