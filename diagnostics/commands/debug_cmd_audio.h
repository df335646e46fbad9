// Debug commands over the SPU (registers, voices, sound RAM, event ring) and the host audio path
// (taps, output, audio events).
#pragma once
#include <cstdint>

void cmd_spu_status(int32_t id, const char* request);
void cmd_spu_voices(int32_t id, const char* request);
void cmd_spu_ram(int32_t id, const char* request);
void cmd_spu_events(int32_t id, const char* request);
void cmd_spu_events_reset(int32_t id, const char* request);
void cmd_audio_stats(int32_t id, const char* request);
void cmd_audio_wav(int32_t id, const char* request);
void cmd_audio_events(int32_t id, const char* request);
