// The dispatch-miss record (targets no translation and no interpreter path could serve) and the
// dispatch tail ring read by the DISPATCH FATAL report.
#pragma once
#include <cstdint>

void dispatch_miss_record(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t dispatch_tail_total();            // dispatch targets recorded in the tail ring
uint32_t dispatch_tail_at(uint16_t index); // target in slot index
