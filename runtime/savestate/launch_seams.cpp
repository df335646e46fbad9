// NOT YET BUILT: the netplay session and the rewind buffer. Until then no netplay session ever
// starts (-1: "netplay is not available in this build") and shutting down or stopping does
// nothing (stop answers -1).
#include "runtime/savestate/launch_seams.h"

#include <cstdio>

int netplay_start(const NetplayConfig*) { return -1; }
void netplay_start_error_text(int, char* message, size_t message_size, char* system, size_t system_size) {
    if (message_size > 0) std::snprintf(message, message_size, "%s", "netplay is not available in this build");
    if (system_size > 0) system[0] = '\0';
}
void netplay_shutdown() {}
int netplay_stop() { return -1; }
void netplay_teardown_hook() {}
void rewind_shutdown() {}
