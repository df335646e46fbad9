// The fatal stop: the end of the process for a guest or runtime error that cannot continue.
#pragma once

// Records the first reason for the last-run report, writes the report, prints
// "FATAL: <message>" to stderr and ends the process with status 1. Never returns.
[[noreturn]] void fatal_halt(const char* message);
// The first reason given to fatal_halt in this process; null while none was.
const char* fatal_reason();
