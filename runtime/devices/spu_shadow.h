// SPU float shadow mix: an optional floating-point re-mix of the voices that replaces the SPU
// output once it has proved to track it. The mix records, per output frame, the state of every
// active voice into the capture buffer; spu_shadow then mixes, compares and may replace a batch.
#pragma once
#include <cstdint>

#include "runtime/devices/audio_taps.h"

struct ShadowVoiceRecord {
    int16_t s[4];       // block samples at index - 1 .. index + 2, each index kept inside 0..27
    float frac;         // pitch counter / 4096
    uint16_t env;       // envelope level
    int16_t vol_l;      // current volume left / 2
    int16_t vol_r;      // current volume right / 2
    uint8_t valid;      // 1 for an active voice
    uint8_t pad;
};
static_assert(sizeof(ShadowVoiceRecord) == 20);

struct ShadowFrameRecord {
    ShadowVoiceRecord voices[48];
    int16_t main_l, main_r;   // main volume / 2
    int32_t enabled;          // SPU enabled flag
};
static_assert(sizeof(ShadowFrameRecord) == 968);

extern uint32_t spu_shadow_frames;                 // frames captured in the current batch
ShadowFrameRecord* spu_shadow_voice_buffers();     // the capture buffer (2,048 records) or null
bool spu_shadow_enabled();                         // PSX_AUDIO_SHADOW, else the default
void spu_shadow_reset();                           // monitor and statistics cleared
int32_t spu_shadow(AudioFrame* frames, int32_t count);   // mixes, compares, may replace; frames replaced
