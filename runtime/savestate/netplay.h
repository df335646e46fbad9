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
// Whether the peers' inputs disagreed (never), with the tick and both hashes (all 0).
bool netplay_input_desync(uint32_t* out_tick, uint32_t* out_local_hash, uint32_t* out_remote_hash);
