// Process exit: the one path by which the runtime ends the process, so that tests can observe
// the status with death tests.
#pragma once

// Flushes stdout and stderr, runs the at-exit handlers and ends the process with status.
[[noreturn]] void platform_exit(int status);

// Registers fn to run when the process exits normally (platform_exit, std::exit or the end of
// main), after the handlers registered later. A function registered twice runs once. False
// when the C library refuses the registration.
bool platform_at_exit(void (*fn)());
