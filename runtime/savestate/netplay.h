// Netplay session interface. This build has no transport: every operation gives the fixed
// answer that sends its caller down the offline path (no session, no host role, nothing synced).
#pragma once
#include <cstddef>
#include <cstdint>

bool netplay_active();      // a session runs: never
bool netplay_is_host();     // this peer hosts the session: never
bool netplay_link_up();     // peer link up: never
const char* netplay_transport_name();   // "none"
int netplay_request_save(int slot);     // synced save: 0, nothing done
int netplay_request_load(int slot);     // synced load: 0, nothing done
// The stall text ("off"; empty for a capacity of 1); both outputs 0.
void netplay_stall_status(char* text, size_t capacity, uint32_t* out_tick, int32_t* out_lead);
void netplay_link_status_text(char* text, size_t capacity);   // "off"
