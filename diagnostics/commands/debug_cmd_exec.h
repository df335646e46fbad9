// Debug commands that switch execution features while the game runs and report them: data
// shards, the VSync-query shortcut, warm CD routes, idle skip, the lockstep comparisons; and
// the table's "ping".
#pragma once
#include <cstdint>

void cmd_data_shards(int32_t id, const char* request);
void cmd_vsync_query_hle(int32_t id, const char* request);
void cmd_warm_cd_route(int32_t id, const char* request);
void cmd_idle_skip(int32_t id, const char* request);
void cmd_lockstep(int32_t id, const char* request);
void cmd_lockstep_func(int32_t id, const char* request);
void cmd_ping(int32_t id, const char* request);
