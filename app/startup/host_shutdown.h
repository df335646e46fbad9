// The host services' clean-up before every exit after start-up: runs at most once per process.
#pragma once

void shutdown_host_services();
bool host_services_shut_down();         // shutdown_host_services has run
void host_shutdown_reset();             // tests: allows one more run
