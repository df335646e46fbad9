// Debug commands over save states and the frame history: save and load requests and their
// status, the snapshot safety check, rewind status, the dirty-break latch, the recorded frames
// and the RAM windows copied into them, and quit.
#pragma once
#include <cstdint>

void cmd_savestate(int32_t id, const char* request);
void cmd_savestate_status(int32_t id, const char* request);
void cmd_snapshot_status(int32_t id, const char* request);
void cmd_rewind_status(int32_t id, const char* request);
void cmd_dirty_break_range(int32_t id, const char* request);
void cmd_dirty_break_clear(int32_t id, const char* request);
void cmd_dirty_break_state(int32_t id, const char* request);
void cmd_history(int32_t id, const char* request);
void cmd_get_frame(int32_t id, const char* request);
void cmd_frame_range(int32_t id, const char* request);
void cmd_frame_timeseries(int32_t id, const char* request);
void cmd_first_failure(int32_t id, const char* request);
void cmd_read_frame_ram(int32_t id, const char* request);
void cmd_set_snapshot(int32_t id, const char* request);
void cmd_get_snapshots(int32_t id, const char* request);
void cmd_quit(int32_t id, const char* request);
