// Debug commands over the interrupt system and device states: the combined freeze check and the
// freeze frame, the write ring of the word at RAM 0x79D44, the interrupt-context ring and
// per-source statistics, DMA holds, CD-ROM sector timing, the MDEC and the FMV-skip state.
#pragma once
#include <cstdint>

void cmd_freeze_check(int32_t id, const char* request);
void cmd_capture_freeze(int32_t id, const char* request);
void cmd_d44_ring(int32_t id, const char* request);
void cmd_irqctx_ring(int32_t id, const char* request);
void cmd_irq_exc_stats(int32_t id, const char* request);
void cmd_dma_hold_stats(int32_t id, const char* request);
void cmd_dma_hold_ring(int32_t id, const char* request);
void cmd_cdrom_timing_dump(int32_t id, const char* request);
void cmd_mdec_state(int32_t id, const char* request);
void cmd_mdec_trace(int32_t id, const char* request);
void cmd_mdec_trace_clear(int32_t id, const char* request);
void cmd_fmv_state(int32_t id, const char* request);

void capture_freeze_reset();   // power-on (tests): freeze frame 0
