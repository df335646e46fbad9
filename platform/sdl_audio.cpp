/*
 * Opens SDL playback devices and keeps the callback of each in a fixed slot table. The subsystem
 * has to be started before a device is opened. SDL's audio thread enters through trampoline, which
 * forwards to the callback stored in the slot. In queue mode no callback is installed and the
 * caller pushes data instead. slots_lock guards the claiming, lookup and release of slots, not the
 * audio calls themselves.
 */
#include "platform/sdl_audio.h"

#include <SDL.h>

#include <mutex>

namespace {

// One slot per open device: SDL hands the slot back to the trampoline as its user data.
struct DeviceSlot {
    // 0 marks a free slot and 0xFFFFFFFF one whose device is still being opened.
    SDL_AudioDeviceID id = 0;
    SdlAudioCallback callback = nullptr;
    void* user = nullptr;
};
// Limits the devices open at once; a fifth open returns 0.
constexpr int kSlots = 4;
DeviceSlot slots[kSlots];
std::mutex slots_lock;   // open and close may come from any thread; the callback reads its own slot

void trampoline(void* userdata, Uint8* stream, int len) {
    const DeviceSlot* slot = static_cast<const DeviceSlot*>(userdata);
    if (slot->callback != nullptr) {
        slot->callback(slot->user, stream, len);
    } else {
        SDL_memset(stream, 0, size_t(len));
    }
}

DeviceSlot* find_slot(uint32_t device) {
    // Free slots hold id 0, so without this test device 0 would match one of them.
    if (device == 0) return nullptr;
    for (DeviceSlot& s : slots) {
        if (s.id == device) return &s;
    }
    return nullptr;
}

}  // namespace

bool sdl_audio_subsystem_start() {
    // SDL counts subsystem starts. Skipping a repeated one keeps the count down, so a single stop
    // is enough to end what was started here.
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) return true;
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void sdl_audio_subsystem_stop() {
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const char* sdl_audio_driver() {
    const char* d = SDL_GetCurrentAudioDriver();
    return d != nullptr ? d : "";
}

const char* sdl_audio_error() { return SDL_GetError(); }

uint32_t sdl_audio_open(const SdlAudioSpec* want, SdlAudioCallback callback, void* user, SdlAudioSpec* have) {
    if (want == nullptr || SDL_WasInit(SDL_INIT_AUDIO) == 0) return 0;
    DeviceSlot* slot = nullptr;
    {
        std::lock_guard<std::mutex> g(slots_lock);
        for (DeviceSlot& s : slots) {
            if (s.id == 0 && s.callback == nullptr && s.user == nullptr) {
                slot = &s;
                break;
            }
        }
        if (slot == nullptr) return 0;
        // Filled in before the device exists, so the trampoline finds them from its first call.
        slot->callback = callback;
        slot->user = user;
        // In queue mode callback and user may both be null; the id alone then keeps another open
        // from taking this slot once the lock is released.
        slot->id = 0xFFFFFFFFu;   // reserved while SDL opens the device
    }
    SDL_AudioSpec w;
    SDL_zero(w);
    w.freq = want->frequency;
    w.format = SDL_AudioFormat(want->format);
    w.channels = want->channels;
    w.samples = want->samples;
    // Without a callback w.callback stays null from SDL_zero, which is how SDL is told to use its
    // queue.
    if (callback != nullptr) {
        w.callback = trampoline;
        w.userdata = slot;
    }
    SDL_AudioSpec got;
    SDL_zero(got);
    // No allowed changes: SDL converts to whatever the hardware plays, so the device takes
    // exactly the frames it was asked for.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &w, &got, 0);
    std::lock_guard<std::mutex> g(slots_lock);
    if (id == 0) {
        *slot = DeviceSlot{};
        return 0;
    }
    slot->id = id;
    if (have != nullptr) {
        have->frequency = got.freq;
        have->format = got.format;
        have->channels = got.channels;
        have->samples = got.samples;
    }
    return id;
}

void sdl_audio_close(uint32_t device) {
    DeviceSlot* slot;
    {
        std::lock_guard<std::mutex> g(slots_lock);
        slot = find_slot(device);
        if (slot == nullptr) return;
    }
    // slots_lock is not held here: a callback waiting for it in sdl_audio_resume could not return,
    // and the close would wait for that callback forever.
    SDL_CloseAudioDevice(device);   // waits for the audio thread; the slot is unused after this
    std::lock_guard<std::mutex> g(slots_lock);
    *slot = DeviceSlot{};
}

int32_t sdl_audio_resume(uint32_t device) {
    {
        std::lock_guard<std::mutex> g(slots_lock);
        if (find_slot(device) == nullptr) return -1;
    }
    SDL_PauseAudioDevice(device, 0);
    return 0;
}

void sdl_audio_lock(uint32_t device) {
    if (device != 0) SDL_LockAudioDevice(device);
}

void sdl_audio_unlock(uint32_t device) {
    if (device != 0) SDL_UnlockAudioDevice(device);
}

int32_t sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes) {
    // A null pointer is accepted only together with zero bytes.
    if (device == 0 || (data == nullptr && bytes != 0)) return -1;
    // SDL copies the data, so the caller may reuse its buffer after the call.
    return SDL_QueueAudio(device, data, bytes) == 0 ? 0 : -1;
}

uint32_t sdl_audio_queued_bytes(uint32_t device) { return device != 0 ? SDL_GetQueuedAudioSize(device) : 0; }

void sdl_audio_clear(uint32_t device) {
    if (device != 0) SDL_ClearQueuedAudio(device);
}
