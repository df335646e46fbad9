// The debug command server as the emulation sees it: the poll at guest safe points and the
// server's status. The server itself is in debug_server.h.
#pragma once

// On the emulation thread: runs a pending request, if any. Returns at once (one test) while the
// server was never started, and while a handler is running (requests never nest).
void debug_command_poll();
// Whether the server listens, its port and the errno of the last failed socket or bind; each
// output is written only when given.
void debug_server_status(bool* listening, int* port, int* last_error);
// Milliseconds spent in all reply sends (read by the freeze watchdog from its own thread).
unsigned long long debug_send_ms_total();
// Debug clients dropped: the server drops none, so always 0.
unsigned long long debug_clients_dropped();
