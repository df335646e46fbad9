// Debug commands over the interrupt controller, VBlank pacing and the device scheduler, the root
// counters, the CD-ROM controller with its sector buffer and history rings, and the DMA
// controller with its trace and CD-ROM transfer rings.
#pragma once
#include <cstdint>

void cmd_irq_state(int32_t id, const char* request);
void cmd_vblank_rate(int32_t id, const char* request);
void cmd_cycles_to_next_event(int32_t id, const char* request);
void cmd_timers_state(int32_t id, const char* request);
void cmd_cdrom_state(int32_t id, const char* request);
void cmd_cdrom_sector_dump(int32_t id, const char* request);
void cmd_cdrom_sector_history(int32_t id, const char* request);
void cmd_cdrom_sector_history_clear(int32_t id, const char* request);
void cmd_cdrom_command_history(int32_t id, const char* request);
void cmd_cdrom_command_history_clear(int32_t id, const char* request);
void cmd_cdrom_trace_dump(int32_t id, const char* request);
void cmd_cdrom_trace_clear(int32_t id, const char* request);
void cmd_dma_state(int32_t id, const char* request);
void cmd_dma_trace_dump(int32_t id, const char* request);
void cmd_dma_trace_clear(int32_t id, const char* request);
void cmd_dma_cdrom_history(int32_t id, const char* request);
