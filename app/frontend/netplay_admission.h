// Netplay admission: the wait that admits each guest frame of a netplay session, the match end,
// and the small netplay functions start-up calls.
#pragma once
#include <cstdint>

struct NetplayConfig;

void netplay_admit_frame(int forced_input);
// The local-view display aspect a netplay title's layout asks for (enabled: a netplay launch).
void apply_mod_display_aspect(bool enabled);
// Ends a match with a reason and exits the process with status 0 after the host shutdown.
[[noreturn]] void netplay_end_and_exit(const char* reason);
// "tanvelisk: netplay start failed (%d) — ..." on stderr.
void report_netplay_start_failure(int code, const NetplayConfig& config);
// The variable read with strtoul base 0 when set and not empty, else fallback.
uint32_t env_uint_or(const char* name, uint32_t fallback);
// PSX_NET_ADMIT_STALL_MS (read once, decimal): 2000..600000 ms taken, anything else 20000.
uint32_t netplay_admit_stall_ms();
uint32_t netplay_admit_stall_ms_from(const char* text);
