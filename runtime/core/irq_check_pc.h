// The guest PC of the last interrupt check, for callers outside the exception code.
#pragma once
#include <cstdint>

uint32_t irq_check_pc_get();   // 0 when no check has run
