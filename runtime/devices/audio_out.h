// Host audio output: carries the SPU's 44,100 Hz frames to the host's default playback device.
// A pump on the emulation thread runs the SPU to now, takes at most 2,048 queued frames, applies
// the fade-in and the master volume and hands them on: on the normal path into the adaptive
// resampler, which SDL's audio thread pulls through the device callback; on the legacy path
// (TANVELISK_AUDIO_LEGACY) straight into a device queue opened at 44,100 Hz.
// The frontend's side of sound (audio modes, mute fade, unmute, shutdown) is here too.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/devices/audio_taps.h"

constexpr int32_t AUDIO_FORMAT_S16LE = 0x8010;
constexpr int32_t AUDIO_PUMP_FRAMES = 2048;        // frames the pump moves per call at most
constexpr int32_t AUDIO_FADE_FRAMES = 1764;        // 40 ms at 44,100 Hz: unmute fade-in and mute fade-out
constexpr uint32_t AUDIO_LEGACY_SKIP_BYTES = 35280;   // 200 ms of 44,100 Hz stereo s16 queued
constexpr int32_t AUDIO_CALLBACK_CHUNK_BYTES = 16384;

// The stream callback of the normal path: fills `bytes` bytes of `buffer`.
using HostAudioCallback = void (*)(void* user, uint8_t* buffer, int32_t bytes);

struct AudioOutputRequest {
    int32_t frequency;
    int32_t format;               // AUDIO_FORMAT_S16LE
    uint8_t channels;
    uint16_t samples;             // 1,024
    HostAudioCallback callback;   // null: push mode (host_audio_put)
    void* user;
};

struct AudioOutputFormat {   // what was obtained; the reserved bytes are zero
    int32_t frequency;
    int32_t format;
    uint8_t channels;
    uint8_t reserved0;
    uint16_t samples;
    uint32_t reserved[2];
};

// Host output state (emulation thread; the audio thread reads resampler_ready).
extern uint32_t host_audio_device;    // 0 = no audio
extern std::atomic<bool> resampler_ready;   // the audio thread reads it
extern int32_t fade_in_remaining;     // frames of fade-in still to apply
extern bool audio_reset_request;      // set after a save-state load or restore
extern bool underrun_resync;          // next pump re-bases the underrun count
extern uint64_t underrun_baseline;
extern uint64_t legacy_underruns;
extern bool legacy_stream_fed;
extern uint64_t discarded_frames;

uint32_t host_audio_open(const AudioOutputRequest* request, AudioOutputFormat* obtained);   // 0 on failure
int32_t  host_audio_resume(uint32_t device);     // 0, or -1 on failure / nothing open
void     host_audio_close();                     // closes and forgets callback and user data
void     host_audio_clear(uint32_t device);      // drops queued frames
uint32_t host_audio_queued_bytes(uint32_t device);
int32_t  host_audio_put(uint32_t device, const AudioFrame* frames, uint32_t bytes);   // 0, or -1
void     host_audio_lock(uint32_t device);
void     host_audio_unlock(uint32_t device);
void     host_audio_callback(void* user, uint8_t* buffer, int32_t bytes);   // pulls from the resampler
// SDL's device callback: asks the registered callback for chunks of at most 16,384 bytes.
void     host_audio_stream_trampoline(void* user, uint8_t* buffer, int32_t bytes);
void     host_audio_pump(bool discard);          // once per host frame, per sample callback, at start-up
bool     audio_legacy_enabled();                 // TANVELISK_AUDIO_LEGACY (read once)
void     audio_legacy_env_forget();              // tests: read the variable again
// Values for the "audio_stats" command; true when they describe a running output.
bool host_audio_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                      double* correction, bool* legacy, int32_t* frequency);

// Start-up, after the devices were reset: resets the audio taps; with open_device starts SDL's
// audio subsystem and opens the device at `frequency` (44,100 on the legacy path) with the
// resampler holding `buffer_ms` (180 when no game configuration is loaded); then registers the
// SPU callbacks and pumps once. Returns the device id (0: no audio, the game runs on silently).
uint32_t host_audio_startup(int32_t frequency, uint32_t buffer_ms, bool open_device);
// Shutdown (host services, netplay teardown): clears and closes the device, frees the resampler.
void     host_audio_shutdown();
void     host_audio_reset();                     // tests: forget all output state (closes the device)

// The callbacks start-up registers with the SPU.
void host_audio_sample_callback(uint64_t, uint64_t);         // pumps unless the mode is skip
int  host_audio_batch_callback(uint64_t, uint64_t, uint64_t);   // nonzero: keep frames out of the queue

// The frontend's audio mode, kept once per host frame.
enum : int32_t { AUDIO_MODE_PLAY = 0, AUDIO_MODE_SKIP = 1, AUDIO_MODE_DISCARD = 2 };
extern int32_t audio_mode;
// Once per host frame: keeps the mode, pumps with discard in the discard mode, numbers events.
void audio_frontend_frame(int32_t mode, uint32_t frame);
void host_audio_mute();     // fades up to 1,764 queued frames out to the host, event MUTE
void host_audio_unmute();   // arms the 1,764-frame fade-in and the underrun re-base, event UNMUTE
