#include "runtime/devices/irq.h"

uint32_t i_stat = 0;
uint32_t i_mask = 0;

void irq_raise(uint32_t, uint32_t) {}
void irq_sync_cause() {}
void irq_bind_cause_word(uint32_t*) {}
uint32_t* irq_bound_cause_word() { return nullptr; }
void irq_reset() {}
