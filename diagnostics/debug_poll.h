// The debug command server's poll at guest safe points. The server is not started in this build,
// so there is never a request to run.
#pragma once

void debug_command_poll();   // runs a pending JSON request on the emulation thread; returns at once when none
// Whether the server listens, and its port (when listening and port is given). Not built yet:
// "not listening".
bool debug_server_status(int* port);
// The server's total reply send time in milliseconds. Not built yet: 0.
unsigned long long debug_send_ms_total();
// Debug clients dropped: always 0.
unsigned long long debug_clients_dropped();
