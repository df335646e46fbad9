// This build has no netplay session and no rewind buffer: no netplay session ever starts (-1,
// whose text is the netplay front's "built without the netplay library"), and shutting down or
// stopping does nothing (stop answers -1).
#include "runtime/savestate/launch_seams.h"

#include <cstdio>

int netplay_start(const NetplayConfig*) { return -1; }
void netplay_start_error_text(int code, char* message, size_t message_size, char* system, size_t system_size) {
    if (message && message_size > 0)
        netplay_start_error_text(code, 0, "", "", 0, 0, "", message, message_size);
    if (system && system_size > 0) system[0] = '\0';
}
void netplay_shutdown() {}
int netplay_stop() { return -1; }
void netplay_teardown_hook() {}
void rewind_shutdown() {}
