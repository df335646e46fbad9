// The fatal stop: the end of the emulation for a guest or runtime error that cannot continue.
#pragma once

// The first time: records the reason (null means "(fatal)"), writes the last-run report and a
// fatal freeze dump. Then, with the debug command server listening, serves its commands for
// ever (the guest never resumes); otherwise prints "FATAL: <reason>" to stderr and ends the
// process with status 1. Never returns. The reports and the server are the diagnostics' hooks
// (runtime/core/debug_hooks.h); with none attached the stop only prints and exits.
[[noreturn]] void fatal_halt(const char* message);
// The first fatal reason of this process (fatal stop, abort or crash); null while none was.
const char* fatal_reason();
// Records text as the fatal reason unless one is recorded (the abort and crash handlers).
void fatal_reason_set_if_none(const char* text);
