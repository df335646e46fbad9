// Debug commands over the measurement rings: the thread-transition and device-event traces,
// the guest call profile, frame latency and the present-image ring.
#pragma once
#include <cstdint>

void cmd_parity_ctl(int32_t id, const char* request);
void cmd_parity_dump(int32_t id, const char* request);
void cmd_devtrace_ctl(int32_t id, const char* request);
void cmd_devtrace_dump(int32_t id, const char* request);
void cmd_gcp_ring(int32_t id, const char* request);
void cmd_latency(int32_t id, const char* request);
void cmd_present_image_ring_stats(int32_t id, const char* request);
void cmd_present_image_ring_get(int32_t id, const char* request);
