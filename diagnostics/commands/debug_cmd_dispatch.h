// Debug commands over dispatch statistics, the segment-miss log, the function filter and
// function traces, the card-manager trace, and the instruction, call/return, RA-load and S3
// watches.
#pragma once
#include <cstdint>

void cmd_dispatch_stats(int32_t id, const char* request);
void cmd_segment_misses(int32_t id, const char* request);
void cmd_dispatch_check(int32_t id, const char* request);
void cmd_dispatch_tail(int32_t id, const char* request);
void cmd_card_mgr_trace(int32_t id, const char* request);
void cmd_card_mgr_clear(int32_t id, const char* request);
void cmd_fn_filter(int32_t id, const char* request);
void cmd_fn_disable(int32_t id, const char* request);
void cmd_fn_clear(int32_t id, const char* request);
void cmd_fn_stats(int32_t id, const char* request);
void cmd_fn_entry_dump(int32_t id, const char* request);
void cmd_fn_exit_dump(int32_t id, const char* request);
void cmd_fn_entry_tail(int32_t id, const char* request);
void cmd_dirty_insn_gate(int32_t id, const char* request);
void cmd_insn_freeze(int32_t id, const char* request);
void cmd_insn_freeze_status(int32_t id, const char* request);
void cmd_insn_freeze_target(int32_t id, const char* request);
void cmd_insn_freeze_snapshot(int32_t id, const char* request);
void cmd_ra_load_watch(int32_t id, const char* request);
void cmd_s3_smear_watch(int32_t id, const char* request);
void cmd_callret_watch(int32_t id, const char* request);

void debug_cmd_dispatch_reset();   // power-on (tests): every watch and the freeze cleared
