// The last steps of start-up: the netplay checks and start, then the guest start that runs the
// guest on this thread until it stops.
#pragma once
#include <cstdint>
#include <string>

struct StartupContext;

// Only in a netplay launch: the checks, then the start, which this system never grants; every
// netplay launch therefore ends here with false (status 1).
bool netplay_step(StartupContext& ctx);
// The CPU context, BIOS HLE, hotkeys, save states, traces, the start lines, then scheduler_run.
bool guest_start_step(StartupContext& ctx);

// Arms the thread-transition trace (PSX_PARITY_TRACE with PSX_PARITY_TCB, PSX_PARITY_TRIGGER and
// PSX_PARITY_WATCH) and the device-event trace (also PSX_DEVTRACE), each with its line.
void arm_traces_from_env();
// PSX_LOAD_SLOT's slot: 0..11, else -1 (the value is then ignored without a line).
int load_slot_from_env(const char* text);
// The parity trace's watch words: the six defaults, or the non-empty comma-separated pieces of
// text (numbers in any base) replacing them from the start, at most six. Returns the count.
int parity_watch_words(const char* text, uint32_t words[6]);
