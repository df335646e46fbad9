// The host audio device on SDL2: one playback device on the default output, opened either with a
// callback that SDL's audio thread calls for every buffer it wants (the callback runs with the
// device lock held) or without one, in which case frames are queued with sdl_audio_queue.
// Nothing outside platform/ includes SDL headers; the audio output code talks to this layer.
#pragma once
#include <cstdint>

// Called on SDL's audio thread, device lock held: fill `bytes` bytes of `buffer`.
using SdlAudioCallback = void (*)(void* user, uint8_t* buffer, int32_t bytes);

struct SdlAudioSpec {
    int32_t frequency;   // frames per second
    uint16_t format;     // SDL format word: 0x8010 = signed 16-bit little-endian
    uint8_t channels;
    uint16_t samples;    // frames per device buffer
};

bool     sdl_audio_subsystem_start();   // starts SDL's audio subsystem; true when it runs
void     sdl_audio_subsystem_stop();    // stops it again (after every device is closed)
const char* sdl_audio_driver();         // the running driver's name, "" when none
const char* sdl_audio_error();          // SDL's last error text

// Opens the default playback device with `want` (SDL converts, so the device plays exactly the
// requested format); a null callback opens it in queue mode. Returns the device id, 0 on failure;
// fills `have` when given. The device starts paused.
uint32_t sdl_audio_open(const SdlAudioSpec* want, SdlAudioCallback callback, void* user, SdlAudioSpec* have);
void     sdl_audio_close(uint32_t device);
int32_t  sdl_audio_resume(uint32_t device);   // unpauses; 0 on success, -1 when the device is unknown
void     sdl_audio_lock(uint32_t device);     // the lock SDL holds around the callback
void     sdl_audio_unlock(uint32_t device);
// Queue mode only: appends bytes (0 on success, -1 on failure), bytes still queued, drop the queue.
int32_t  sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);
uint32_t sdl_audio_queued_bytes(uint32_t device);
void     sdl_audio_clear(uint32_t device);
