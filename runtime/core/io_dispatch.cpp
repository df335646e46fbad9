#include "runtime/core/io_dispatch.h"

uint32_t mem_control_regs[16];
uint32_t ram_size_reg;
uint64_t io_access_count, io_unmapped_reads, io_unmapped_writes, vblank_ack_count;
static ImaskTraceEntry imask_trace[IMASK_TRACE_SIZE];

uint32_t io_read32_dispatch(uint32_t) { return 0; }
uint32_t io_read16_dispatch(uint32_t) { return 0; }
uint32_t io_read8_dispatch(uint32_t) { return 0; }
void io_write32_dispatch(uint32_t, uint32_t) {}
void io_write16_dispatch(uint32_t, uint32_t) {}
void io_write8_dispatch(uint32_t, uint32_t) {}
void io_write_by_width(uint32_t, uint32_t, uint32_t) {}
void imask_write(uint32_t, uint32_t, uint32_t) {}
uint64_t imask_bit7_sets() { return 0; }
uint64_t imask_bit7_clears() { return 0; }
const ImaskTraceEntry* imask_trace_entries(uint32_t* p, uint64_t* t) { if (p) *p = 0; if (t) *t = 0; return imask_trace; }
void io_regs_reset() {}
void io_dispatch_reset() {}
