// Debug commands around the memory cards and the serial port: card transactions, reads and data
// writes, the SIO interrupt trace, the card hand-off and I_MASK write traces, and the guest
// kernel's event control blocks.
#pragma once
#include <cstdint>

void cmd_card_trace_dump(int32_t id, const char* request);
void cmd_card_txn_dump(int32_t id, const char* request);
void cmd_card_read_summary(int32_t id, const char* request);
void cmd_card_read_summary_reset(int32_t id, const char* request);
void cmd_card_data_writes(int32_t id, const char* request);
void cmd_card_data_writes_reset(int32_t id, const char* request);
void cmd_sio_irq_dump(int32_t id, const char* request);
void cmd_sio_irq_window(int32_t id, const char* request);
void cmd_evcb_snapshot(int32_t id, const char* request);
void cmd_evcb_walk_dump(int32_t id, const char* request);
void cmd_evcb_walk_stats(int32_t id, const char* request);
void cmd_imask_trace(int32_t id, const char* request);
void cmd_card_handoff(int32_t id, const char* request);
