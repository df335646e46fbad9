// Hook called by the BIOS dispatcher for every BIOS-table hit, with the row's physical key.
#pragma once
#include <cstdint>

void guest_call_trace_hook(uint32_t phys_pc);
