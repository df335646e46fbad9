// Debug commands that show how guest code is executed: the thread-context ring, the dirty-RAM
// interpreter's counters and logs, the function-entry trace with its dispatch and stack-region
// rings, and the register and probe traces (which hold nothing in this system).
#pragma once
#include <cstdint>

void cmd_thread_ctx_ring(int32_t id, const char* request);
void cmd_sreg_trace_dump(int32_t id, const char* request);
void cmd_sreg_trace_find(int32_t id, const char* request);
void cmd_sreg_trace_stats(int32_t id, const char* request);
void cmd_sreg_trace_clear(int32_t id, const char* request);
void cmd_probe_trace(int32_t id, const char* request);
void cmd_probe_clear(int32_t id, const char* request);
void cmd_dirty_ram_stats(int32_t id, const char* request);
void cmd_dirty_ram_unsupported(int32_t id, const char* request);
void cmd_dirty_block_log(int32_t id, const char* request);
void cmd_dirty_flow_log(int32_t id, const char* request);
void cmd_dirty_insn_log(int32_t id, const char* request);
void cmd_dirty_insn_dump_file(int32_t id, const char* request);
void cmd_dirty_block_dump_file(int32_t id, const char* request);
void cmd_fntrace_arm(int32_t id, const char* request);
void cmd_fntrace_arm_clear(int32_t id, const char* request);
void cmd_fntrace_armed(int32_t id, const char* request);
void cmd_fntrace_clear(int32_t id, const char* request);
void cmd_fntrace_dump(int32_t id, const char* request);
void cmd_sp_ring(int32_t id, const char* request);
void cmd_disp_ring(int32_t id, const char* request);
