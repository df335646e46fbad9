// Netplay session interface. This build has no transport: every operation gives the fixed
// answer that sends its caller down the offline path (no session, no host role, nothing synced).
#pragma once
#include <cstddef>
#include <cstdint>

bool netplay_active();      // a session runs: never
bool netplay_is_host();     // this peer hosts the session: never
// The stall text ("off"; empty for a capacity of 1); both outputs 0.
void netplay_stall_status(char* text, size_t capacity, uint32_t* out_tick, int32_t* out_lead);
bool netplay_rollback_enabled();      // rollback runs in the session: never
uint32_t netplay_resolved_through();  // the last tick every peer's input is known for: 0
// Whether the peers' inputs disagreed, with the tick and both hashes: never, and the outputs are
// not written.
bool netplay_input_desync(uint32_t* out_tick, uint32_t* out_local_hash, uint32_t* out_remote_hash);

struct NetplayConfig;

bool netplay_link_up();                   // the peer link is up: never
const char* netplay_transport_name();     // "none" ("ice" would show the peer as "(ice)")
bool netplay_pad_transform_blocked();     // the session forbids the mod pad transform: never
int netplay_input_player_slot();          // the pad slot the session drives: -1, none
int netplay_local_input_slot();           // -1, none
int netplay_local_player();               // 0
uint32_t netplay_sim_tick();              // 0
// The local player's viewport rectangle (x, y, width, height): none (0); out is not written.
int netplay_local_viewport(int32_t* out_rect);
bool netplay_tick_admitted(uint32_t tick);   // every tick at once: always
uint32_t netplay_keepalive();                // the keepalive interval in ms: 1500
int netplay_request_save(int slot);          // a synced save: 0, nothing done
int netplay_request_load(int slot);          // a synced load: 0, nothing done
bool netplay_state_barrier_pending();        // never
bool netplay_state_load_failed();            // never
bool netplay_peer_left();                    // never
bool netplay_input_needed();                 // never
bool netplay_rb_trace_on();                  // never
void netplay_link_status_text(char* text, size_t capacity);   // "off", cut at the capacity

// Hooks at the points their names give; they do nothing.
void netplay_bios_loading();
void netplay_submit_local_input(uint16_t buttons);
void netplay_local_pad_chosen(int slot);
void netplay_admit_begin();
void netplay_launch_ready();
void netplay_pump();
void netplay_admit_idle();
void netplay_launch_config(const NetplayConfig* config);
void netplay_lockstep_hook();
void netplay_admit_poll();
void netplay_startup_hook();
