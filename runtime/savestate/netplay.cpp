// Netplay session interface with no transport: fixed offline answers.
#include "runtime/savestate/netplay.h"

#include <cstdio>

bool netplay_active() { return false; }
bool netplay_is_host() { return false; }

void netplay_stall_status(char* text, size_t capacity, uint32_t* out_tick, int32_t* out_lead) {
    if (text != nullptr && capacity > 0) std::snprintf(text, capacity, "off");
    if (out_tick != nullptr) *out_tick = 0;
    if (out_lead != nullptr) *out_lead = 0;
}

bool netplay_rollback_enabled() { return false; }
uint32_t netplay_resolved_through() { return 0; }

bool netplay_input_desync(uint32_t* out_tick, uint32_t* out_local_hash, uint32_t* out_remote_hash) {
    if (out_tick != nullptr) *out_tick = 0;
    if (out_local_hash != nullptr) *out_local_hash = 0;
    if (out_remote_hash != nullptr) *out_remote_hash = 0;
    return false;
}
