// Debug commands over the front end's turbo loading: the turbo-loads and turbo audio-sink
// switches and the newest load-transition records.
#pragma once
#include <cstdint>

void cmd_turbo_loads(int32_t id, const char* request);
void cmd_turbo_audio_sink(int32_t id, const char* request);
void cmd_load_transitions(int32_t id, const char* request);
