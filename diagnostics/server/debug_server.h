// The debug command server: a loopback TCP server whose I/O thread ("psx-dbg-io") accepts one
// request line per connection and hands it to the emulation thread, which runs it at its next
// safe point (debug_command_poll) and leaves the reply for the I/O thread to send. A request
// whose command is "ping" is answered by the I/O thread itself, even while the emulation is
// frozen. Start-up never starts it unless asked (--debug-port).
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/server/debug_poll.h"

constexpr int DEBUG_SERVER_DEFAULT_PORT = 4370;

// Arms the debug instruments, opens 127.0.0.1:port (port <= 0 keeps 4370) and starts the I/O
// thread. A failed socket or bind prints its line and leaves the server off.
void debug_server_start(int port);
// Stops the I/O thread and closes the listening socket; 0. The rings stay allocated.
int debug_server_stop();

// From a command handler: action runs on the emulation thread once the handler's reply has
// been sent to its client (the server still running), then the poll returns.
void debug_server_after_reply(void (*action)());

// The address the listening socket is bound to (host order) and its port; false when off.
bool debug_server_local_address(uint32_t* address, int* port);

// Time limits of the hand-off and the reply send. The defaults are the server's own; tests
// shorten them.
struct DebugServerTiming {
    int wait_ms;          // one wait for the emulation thread (1,000)
    int waits;            // waits before the busy line (30)
    int send_timeout_ms;  // per-send time-out (2,000)
    int send_limit_ms;    // a reply send gives up after this long (15,000)
};
DebugServerTiming debug_server_timing_default();
void debug_server_set_timing(const DebugServerTiming& timing);   // tests only

// Sends the whole of data on socket with the time limits above; the milliseconds it took (also
// added to debug_send_ms_total). A partly sent reply is not reported.
uint64_t send_all_timed(int socket, const char* data, size_t length);
