// Debug commands over the controller and memory-card port (SIO0): its registers and counters,
// the memory-card slots, the byte trace, and the traces this system does not record (chain, SIO
// PC and control register, restore and thread traces), which answer empty.
#pragma once
#include <cstdint>

void cmd_sio_state(int32_t id, const char* request);
void cmd_mc_status(int32_t id, const char* request);
void cmd_card_buffer_dump(int32_t id, const char* request);
void cmd_sio_arm_audit(int32_t id, const char* request);
void cmd_sio_burst_stats(int32_t id, const char* request);
void cmd_pace_state(int32_t id, const char* request);
void cmd_sio_trace(int32_t id, const char* request);
void cmd_sio_trace_window(int32_t id, const char* request);
void cmd_chain_trace(int32_t id, const char* request);
void cmd_sio_pc_trace(int32_t id, const char* request);
void cmd_sio_pc_window(int32_t id, const char* request);
void cmd_sio_ctrl_reg_trace(int32_t id, const char* request);
void cmd_sio_ctrl_reg_window(int32_t id, const char* request);
void cmd_sio_ctrl_reg_clear(int32_t id, const char* request);
void cmd_restore_trace(int32_t id, const char* request);
void cmd_restore_trace_window(int32_t id, const char* request);
void cmd_restore_trace_clear(int32_t id, const char* request);
void cmd_thread_trace(int32_t id, const char* request);
void cmd_thread_trace_clear(int32_t id, const char* request);
