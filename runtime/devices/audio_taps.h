// Audio taps and the audio event ring: counters of the frames that pass four points of the sound
// path (SPU output, CD audio input, host output, the SPU's dry voice mix) and a ring of sound
// events, for the diagnostics' audio_stats, audio_events and audio_wav commands.
#pragma once
#include <cstdint>

// One stereo frame of two signed 16-bit samples: the unit of every audio ring.
struct AudioFrame {
    int16_t left;
    int16_t right;
};
static_assert(sizeof(AudioFrame) == 4);

enum : uint32_t {
    AUDIO_TAP_SPU_OUT = 0,   // every frame the SPU produces
    AUDIO_TAP_CD_IN = 1,     // frames pushed into the CD audio ring
    AUDIO_TAP_HOST = 2,      // frames handed to the host
    AUDIO_TAP_DRY = 3,       // the SPU's dry voice mix while the SPU is enabled
    AUDIO_TAP_COUNT = 4,
};

struct AudioTap {
    uint64_t frames;
    uint64_t nonzero;   // frames with a sample other than 0
    uint64_t audible;   // frames with a magnitude above 256
    int32_t peak;       // largest magnitude (32,768 for -32,768)
};
static_assert(sizeof(AudioTap) == 32);

enum : uint16_t {
    AUDIO_EV_REG = 1,         // SPU register write: a = address, b = value
    AUDIO_EV_RENDER = 2,      // host pump: a = frames taken, b = host fill
    AUDIO_EV_SKIP = 3,        // pump skip: a = bytes queued
    AUDIO_EV_UNDERRUN = 4,    // a = new underruns, b = 1 on the resampler path
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,     // a = current cycle (low 32 bits), b = ring fill
    AUDIO_EV_DMA = 8,         // SPU DMA write: a = words, b = start address
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,  // frames discarded by the pump: a = frames
    AUDIO_EV_DMA_READ = 11,   // SPU DMA read: a = words, b = start address
};

constexpr uint32_t AUDIO_EVENT_RING_SIZE = 0x80000;   // records; slot = seq AND (size - 1)

struct AudioEventEntry {
    uint64_t seq;
    uint64_t smp;       // tap 0 frame count when the event was pushed
    uint32_t frame;     // frame number last set with audio_set_frame
    uint16_t kind;
    uint16_t reserved;  // 0
    int32_t a;
    uint32_t b;
};
static_assert(sizeof(AudioEventEntry) == 32);

struct AudioStats {
    uint64_t frames[4];
    uint64_t nonzero[4];
    uint64_t audible[4];
    int32_t peak[4];
    uint64_t pump_calls;
    uint64_t pump_skips;
    uint64_t underruns;
    uint32_t queue_hiwater;
    uint32_t queue_lowater;   // 0 when no pump event happened
    uint64_t mutes;
    uint64_t unmutes;
    uint64_t events_total;
};
static_assert(sizeof(AudioStats) == 168);

void audio_tap_push(uint32_t tap, const AudioFrame* frames, int32_t n);   // counts frames on a tap
void audio_tap_set_rate(uint32_t tap, uint32_t rate);   // taps 0..3; a rate of 0 keeps the old one
uint32_t audio_tap_rate(uint32_t tap);                  // 44,100 for a tap above 3
uint64_t audio_tap_total(uint32_t tap);                 // frames of a tap, 0 for a tap above 3
void audio_event_push(uint32_t kind, int32_t a, uint32_t b);   // appends an event, updates counters
void audio_set_frame(uint32_t frame);                   // frame number stored in later events
void audio_stats_reset();                               // zeroes taps, ring position, counters
void audio_stats_get(AudioStats* out);                  // snapshot; null-safe
uint64_t audio_event_total();                           // events ever pushed
// Copies the newest min(max, total, ring size) events, oldest first; returns the count.
uint32_t audio_event_read(AudioEventEntry* out, uint32_t max);
const char* audio_event_name(uint32_t kind);            // "REG", "RENDER", ...; "?" for others
int32_t audio_wav_dump(uint32_t tap, const char* path, uint32_t frames);   // not available: -1
