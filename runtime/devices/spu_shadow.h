// SPU float shadow mix: an optional floating-point re-mix of the voices that replaces the SPU
// output once it has proved to track it. The mix records, per output frame, the state of every
// active voice into the capture buffer; spu_shadow then mixes the voices again with cubic
// interpolation, compares the result with the canonical mix over windows of 65,536 frames, and
// while the comparison keeps succeeding outputs the shadow instead. Voices only: no reverb, no CD
// audio, no noise source.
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

constexpr uint32_t SPU_SHADOW_CAPTURE_FRAMES = 2048;

struct ShadowStats {
    int32_t enabled;
    int32_t active;
    uint64_t degrade_count;
    float last_correlation;
    float last_ratio;
    float gain;
    char last_message[160];
    uint32_t reserved;   // 0
};
static_assert(sizeof(ShadowStats) == 192);

extern uint32_t spu_shadow_frames;                 // frames captured in the current batch
ShadowFrameRecord* spu_shadow_voice_buffers();     // the capture buffer (2,048 records), made on first use
bool spu_shadow_enabled();                         // PSX_AUDIO_SHADOW, else the default
void spu_shadow_set_default(bool on);              // the default (settings [audio] spu_hq); forgets the cache
void spu_shadow_startup(bool spu_hq);              // start-up: sets the default, logs when the shadow is on
void spu_shadow_reset();                           // monitor and statistics cleared; called by spu_reset
void spu_shadow_clear();                           // the monitor alone
int32_t spu_shadow(AudioFrame* frames, int32_t count);   // mixes, compares, may replace; frames replaced
// One frame into the monitor: 0 until a window completes, then 1 for a good window, 2 for a bad one.
int32_t spu_shadow_compare(float canon_l, float canon_r, float shadow_l, float shadow_r);
void spu_shadow_stats_get(ShadowStats* out);       // null-safe
