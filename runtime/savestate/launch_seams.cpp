// Not built yet: the rollback self-check's arming, the netplay session
// and the rewind buffer. Until then the self-check stays off, no
// netplay session ever starts (-1: "netplay is not available in this build"), a match-end reason
// is shown as its own text, and shutting down or stopping does nothing (stop answers -1).
#include "runtime/savestate/launch_seams.h"

#include <cstdio>

void selfcheck_init(CpuContext*, uint32_t, uint32_t) {}
int netplay_start(const NetplayConfig*) { return -1; }
void netplay_start_error_text(int, char* message, size_t message_size, char* system, size_t system_size) {
    if (message_size > 0) std::snprintf(message, message_size, "%s", "netplay is not available in this build");
    if (system_size > 0) system[0] = '\0';
}
const char* netplay_end_reason_text(const char* reason) { return reason; }
void netplay_shutdown() {}
int netplay_stop() { return -1; }
void netplay_teardown_hook() {}
void rewind_shutdown() {}
