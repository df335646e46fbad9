/*
 * Answers as a server that never listens; port is never written.
 */
#include "diagnostics/debug_poll.h"

void debug_command_poll() {}
bool debug_server_status(int*) { return false; }
unsigned long long debug_send_ms_total() { return 0; }
unsigned long long debug_clients_dropped() { return 0; }
