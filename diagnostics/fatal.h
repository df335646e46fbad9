// The fatal stop: the end of the process for a guest or runtime error that cannot continue.
#pragma once

// Prints "FATAL: <message>" to stderr and ends the process with status 1. Never returns.
[[noreturn]] void fatal_halt(const char* message);
