// Empty translated-code tables. A build that links translated functions replaces this file with
// the recompiler's output in the same formats (and sets cps_code_linked from its initializer).
#include "generated/translated_tables.h"

const BiosDispatchTable generated_bios_table = {
    /*rows*/ nullptr, /*row_count*/ 0,
    /*kernel_ram_lo*/ 0, /*kernel_rom_lo*/ 0, /*kernel_size*/ 0,
    /*shell_ram_lo*/ 0, /*shell_rom_lo*/ 0, /*shell_size*/ 0,
};

const GameDispatchTable generated_game_table = {
    /*rows*/ nullptr, /*row_count*/ 0,
    /*index*/ nullptr, /*index_base*/ 0, /*index_count*/ 0,
    /*signatures*/ nullptr, /*signature_count*/ 0,
    /*window_lo*/ 0, /*window_size*/ 0,
};

const KernelLabelEntry* const generated_kernel_labels = nullptr;
const uint32_t generated_kernel_label_count = 0;
const GuestRange* const generated_kernel_patch_ranges = nullptr;
const uint32_t generated_kernel_patch_range_count = 0;
