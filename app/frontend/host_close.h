// The end of the run from a window close inside the host frame or a modal loop: the one host
// shutdown path (threads joined, GL shut down, card writers flushed, exit trace written), then
// the process exits with status 0.
#pragma once

#include "app/startup/host_shutdown.h"   // shutdown_host_services

[[noreturn]] void host_close_exit();
// The same end for another reason: origin is the exit origin recorded first.
[[noreturn]] void host_close_exit_as(const char* origin);
// Tests: replaces the process exit (null puts std::exit back). The replacement must not return
// normally (it throws or longjmps).
void host_close_set_exit(void (*exit_fn)(int status));
