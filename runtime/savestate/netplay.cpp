// Netplay session interface with no transport: fixed offline answers.
#include "runtime/savestate/netplay.h"

#include <cstdio>

// The answers here are constants with no state behind them, so these functions can be called in
// any order, even before start-up.
bool netplay_active() { return false; }
bool netplay_is_host() { return false; }

// Each output is optional: a null pointer or a zero capacity skips that write. The text is ended
// within the capacity, so 3 gives "of".
void netplay_stall_status(char* text, size_t capacity, uint32_t* out_tick, int32_t* out_lead) {
    if (text != nullptr && capacity > 0) std::snprintf(text, capacity, "off");
    if (out_tick != nullptr) *out_tick = 0;
    if (out_lead != nullptr) *out_lead = 0;
}

bool netplay_rollback_enabled() { return false; }
uint32_t netplay_resolved_through() { return 0; }

bool netplay_input_desync(uint32_t*, uint32_t*, uint32_t*) { return false; }   // outputs not written

bool netplay_link_up() { return false; }
const char* netplay_transport_name() { return "none"; }
bool netplay_pad_transform_blocked() { return false; }
// -1 lies outside the slot numbers, so pad slot 0 is not taken for one driven by a session.
int netplay_input_player_slot() { return -1; }
int netplay_local_input_slot() { return -1; }
int netplay_local_player() { return 0; }
uint32_t netplay_sim_tick() { return 0; }
int netplay_local_viewport(int32_t*) { return 0; }
bool netplay_tick_admitted(uint32_t) { return true; }
uint32_t netplay_keepalive() { return 1500; }
// Neither request records anything, which is why the barrier and load-failed queries below can
// stay false.
int netplay_request_save(int) { return 0; }
int netplay_request_load(int) { return 0; }
bool netplay_state_barrier_pending() { return false; }
bool netplay_state_load_failed() { return false; }
bool netplay_peer_left() { return false; }
bool netplay_input_needed() { return false; }
bool netplay_rb_trace_on() { return false; }

void netplay_link_status_text(char* text, size_t capacity) {
    if (text != nullptr && capacity > 0) std::snprintf(text, capacity, "off");
}

// Empty bodies let callers invoke the hooks unconditionally; the arguments are not read, so a null
// config does no harm here.
void netplay_bios_loading() {}
void netplay_submit_local_input(uint16_t) {}
void netplay_local_pad_chosen(int) {}
void netplay_admit_begin() {}
void netplay_launch_ready() {}
void netplay_pump() {}
void netplay_admit_idle() {}
void netplay_launch_config(const NetplayConfig*) {}
void netplay_lockstep_hook() {}
void netplay_admit_poll() {}
void netplay_startup_hook() {}
