// Process exit: the one path by which the runtime ends the process, so that tests can observe
// the status with death tests.
#pragma once

// Flushes stdout and stderr, runs the at-exit handlers and ends the process with status.
[[noreturn]] void platform_exit(int status);
