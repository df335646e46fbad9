// Debug commands over the mod counters and launch timings, the resident disc cache and the
// netplay status.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

void cmd_mod_counters(int32_t id, const char* request);
void cmd_host_launch_timings(int32_t id, const char* request);
void cmd_resident_status(int32_t id, const char* request);
void cmd_resident_events(int32_t id, const char* request);
void cmd_netplay_status(int32_t id, const char* request);

// A label escaped for a JSON string and cut at max_bytes without splitting an escape.
std::string escape_label(const char* text, size_t max_bytes);
