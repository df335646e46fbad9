// Netplay session interface. This build has no transport: every operation gives the fixed
// answer that sends its caller down the offline path (no session, no host role, nothing synced).
#pragma once
#include <cstddef>
#include <cstdint>

bool netplay_active();      // a session runs: never
bool netplay_is_host();     // this peer hosts the session: never
// The stall text ("off"; empty for a capacity of 1); both outputs 0.
void netplay_stall_status(char* text, size_t capacity, uint32_t* out_tick, int32_t* out_lead);
