// The diagnostic event ring: one record per device event with the guest context, and the
// execution-mode word recorded with each (4 while the GPU takes a GP0 word).
#pragma once
#include <cstdint>

extern uint32_t exec_mode;

void event_ring_push(uint32_t kind, uint32_t sub_kind, int32_t value);
void event_ring_push_kind(uint32_t kind, uint32_t sub_kind);
