/*
 * Moves sound from the SPU's output queue to one host device, with two threads meeting at the
 * resampler. host_audio_pump, on the emulation side, pulls frames into pump_buffer, scales them
 * and passes them to hand_to_host; the device callback pulls converted frames out again. The
 * legacy path has no callback and queues the frames directly. host_audio_startup opens the device,
 * prepares the resampler, resumes playback and then registers the SPU callbacks, in that order.
 * Shutdown closes the device before freeing the resampler, since the callback reads its buffers.
 */
#include "runtime/devices/audio_out.h"

#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "platform/sdl_audio.h"
#include "runtime/devices/audio_resampler.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/savestate/selfcheck_replay.h"
#include "runtime/savestate/volume.h"

// Id that the pump and start-up work with. The low-level wrappers below ignore their device
// argument and use stream.device instead, so the two must be kept in step.
uint32_t host_audio_device = 0;
std::atomic<bool> resampler_ready{false};
int32_t fade_in_remaining = 0;
bool audio_reset_request = false;
bool underrun_resync = false;
// Underrun total already reported; the pump sends an event for the part above it.
uint64_t underrun_baseline = 0;
uint64_t legacy_underruns = 0;
bool legacy_stream_fed = false;
uint64_t discarded_frames = 0;
int32_t audio_mode = AUDIO_MODE_PLAY;

namespace {

constexpr int32_t kSpuRate = 44100;
constexpr double kLegacyBytesPerSecond = 176400.0;   // 44,100 frames x 4 bytes

// The one open stream: its device, the registered callback and what it was opened with.
struct HostStream {
    uint32_t device = 0;
    HostAudioCallback callback = nullptr;
    void* user = nullptr;
    int32_t frequency = 0;
};
HostStream stream;

EnvSwitch legacy_switch{"TANVELISK_AUDIO_LEGACY", EnvRule::NonZero};

// Shared by the pump and the mute fade. It holds 2,048 frames, so the 1,764 frames of a mute fit
// too.
AudioFrame pump_buffer[AUDIO_PUMP_FRAMES];

// Multiplies a sample in single precision, truncating toward zero.
int16_t scale_sample(int16_t s, float g) { return int16_t(float(s) * g); }

// Hands frames to the host: straight into the queue on the legacy path, into the resampler
// under the device lock on the normal path.
void hand_to_host(bool legacy, const AudioFrame* frames, int32_t n) {
    const uint32_t dev = host_audio_device;
    if (dev == 0 || n <= 0) return;
    if (legacy) {
        // The host tap is fed here on the legacy path. On the normal path host_audio_callback
        // feeds it after conversion, so the tap records what the device receives.
        audio_tap_push(AUDIO_TAP_HOST, frames, n);
        host_audio_put(dev, frames, uint32_t(n) * 4);
        legacy_stream_fed = true;
    } else if (resampler_ready) {
        // The lock keeps the push apart from the pull on the audio thread, because both change the
        // read position.
        host_audio_lock(dev);
        resampler_push(&audio_resampler, reinterpret_cast<const int16_t*>(frames), n);
        host_audio_unlock(dev);
    }
}

}  // namespace

bool audio_legacy_enabled() { return env_switch(legacy_switch); }
void audio_legacy_env_forget() { env_switch_forget(legacy_switch); }

// Opens the single stream; a second open returns 0 until host_audio_close has run. The obtained
// format simply echoes the request.
uint32_t host_audio_open(const AudioOutputRequest* request, AudioOutputFormat* obtained) {
    if (request == nullptr || stream.device != 0) return 0;
    // Callback and user data are stored before the device exists, so the trampoline finds them
    // from its first call. A failed open clears them again.
    stream.callback = request->callback;
    stream.user = request->user;
    const SdlAudioSpec want{request->frequency, uint16_t(request->format), request->channels, request->samples};
    const uint32_t dev = sdl_audio_open(&want, request->callback != nullptr ? host_audio_stream_trampoline : nullptr,
                                        nullptr, nullptr);
    if (dev == 0) {
        stream.callback = nullptr;
        stream.user = nullptr;
        return 0;
    }
    stream.device = dev;
    stream.frequency = request->frequency;
    if (obtained != nullptr) {
        std::memset(obtained, 0, sizeof(*obtained));
        obtained->frequency = request->frequency;
        obtained->format = request->format;
        obtained->channels = request->channels;
        obtained->samples = request->samples;
    }
    return dev;
}

int32_t host_audio_resume(uint32_t) {
    if (stream.device == 0) return -1;
    return sdl_audio_resume(stream.device);
}

void host_audio_close() {
    if (stream.device != 0) sdl_audio_close(stream.device);   // waits for the audio thread
    // Forgotten only after the close has returned, since the trampoline reads stream.callback on
    // the audio thread.
    stream = HostStream{};
}

void host_audio_clear(uint32_t) {
    if (stream.device != 0) sdl_audio_clear(stream.device);
}

uint32_t host_audio_queued_bytes(uint32_t) {
    return stream.device != 0 ? sdl_audio_queued_bytes(stream.device) : 0;
}

int32_t host_audio_put(uint32_t, const AudioFrame* frames, uint32_t bytes) {
    if (stream.device == 0) return -1;
    return sdl_audio_queue(stream.device, frames, bytes);
}

void host_audio_lock(uint32_t) {
    if (stream.device != 0) sdl_audio_lock(stream.device);
}

void host_audio_unlock(uint32_t) {
    if (stream.device != 0) sdl_audio_unlock(stream.device);
}

// Runs on the audio thread, where SDL already holds the device lock during the callback, so none
// is taken here. A partial frame at the end is zeroed: 4,098 bytes give 1,024 frames and 2 zero
// bytes.
void host_audio_callback(void*, uint8_t* buffer, int32_t bytes) {
    if (buffer == nullptr || bytes <= 0) return;
    const int32_t frames = bytes / 4;
    if (!resampler_ready || frames == 0) {
        std::memset(buffer, 0, size_t(bytes));
        return;
    }
    resampler_pull(&audio_resampler, reinterpret_cast<int16_t*>(buffer), frames);
    audio_tap_push(AUDIO_TAP_HOST, reinterpret_cast<const AudioFrame*>(buffer), frames);
    if (bytes > frames * 4) std::memset(buffer + frames * 4, 0, size_t(bytes - frames * 4));
}

// On SDL2 the device hands its own buffer; it is filled chunk by chunk as the stream would be.
void host_audio_stream_trampoline(void*, uint8_t* buffer, int32_t bytes) {
    const HostAudioCallback cb = stream.callback;
    int32_t done = 0;
    while (done < bytes && cb != nullptr) {
        // A request of 40,000 bytes becomes chunks of 16,384, 16,384 and 7,232. Each chunk is a
        // separate pull and so a separate control step in the resampler.
        const int32_t chunk = bytes - done < AUDIO_CALLBACK_CHUNK_BYTES ? bytes - done : AUDIO_CALLBACK_CHUNK_BYTES;
        cb(stream.user, buffer + done, chunk);
        done += chunk;
    }
    if (done < bytes) std::memset(buffer + done, 0, size_t(bytes - done));
}

void host_audio_pump(bool discard) {
    const bool legacy = audio_legacy_enabled();
    const uint32_t dev = host_audio_device;
    // Reported with the render event: queued bytes on the legacy path, whole buffered milliseconds
    // on the normal one.
    uint32_t host_fill = 0;
    bool play = false;
    if (!discard) {
        if (legacy && dev != 0) {
            const uint32_t q = host_audio_queued_bytes(dev);
            // An empty queue counts as an underrun only once something has been queued, so the
            // silence before the first frames is not reported.
            if (q == 0 && legacy_stream_fed) {
                ++legacy_underruns;
                audio_event_push(AUDIO_EV_UNDERRUN, 0, 0);
                play = true;
            } else {
                play = true;
                host_fill = q;
                // Too much is queued already. This pump's frames are still taken from the SPU but
                // not handed on, which lets the queue drain and limits the delay.
                if (q > AUDIO_LEGACY_SKIP_BYTES) {
                    audio_event_push(AUDIO_EV_SKIP, int32_t(q), 0);
                    play = false;
                }
            }
        } else if (!legacy && dev != 0 && resampler_ready) {
            // Plain reads of values the audio thread writes: a stale value only delays a report.
            const uint64_t u = audio_resampler.stats.underruns;
            // After an unmute or a state load the present total becomes the new baseline, so
            // underruns from the gap produce no event.
            if (underrun_resync) {
                underrun_baseline = u;
                underrun_resync = false;
            } else if (u > underrun_baseline) {
                audio_event_push(AUDIO_EV_UNDERRUN, int32_t(u - underrun_baseline), 1);
                underrun_baseline = u;
            }
            const double ms = audio_resampler.stats.buffered_ms;
            host_fill = ms > 0 ? uint32_t(ms) : 0;
            play = true;
        }
    }

    spu_run_to_now();

    // Both branches return, so this call hands nothing to the host. The normal path leaves the
    // resampler's ring as it is.
    if (audio_reset_request) {
        spu_output_reset();
        audio_reset_request = false;
        if (legacy && dev != 0) {
            host_audio_clear(dev);
            return;
        }
        underrun_resync = true;
        return;
    }

    int32_t n = spu_output_queued();
    if (n <= 0) return;
    // With 3,000 frames queued, 952 are dropped and 2,048 are pulled. The dropped ones enter
    // discarded_frames only in discard mode.
    if (n > AUDIO_PUMP_FRAMES) {
        const int32_t drop = n - AUDIO_PUMP_FRAMES;
        spu_output_drop(drop);
        if (discard) discarded_frames += uint64_t(drop);
        n = AUDIO_PUMP_FRAMES;
    }
    audio_event_push(AUDIO_EV_RENDER, n, host_fill);
    n = spu_output_pull(pump_buffer, n);

    if (discard) {
        discarded_frames += uint64_t(n);
        audio_event_push(AUDIO_EV_SINK_DROP, n, 0);
        return;
    }
    // Frames have left the SPU queue by now, so it keeps draining even when there is no device or
    // the legacy queue is too full.
    if (!play || dev == 0) return;

    const int32_t f = fade_in_remaining;
    if (f > 0) {
        const int32_t m = f < n ? f : n;
        // The ramp continues across pumps. With f = 1764 and n = 735 the gain starts at 0 and
        // heads for 735/1764, about 0.417; the next pump has f = 1029 and starts at that same
        // gain. Since this follows the play check, dropped frames do not use up the fade.
        const float g0 = 1.0f - float(f) / float(AUDIO_FADE_FRAMES);
        const float d = ((1.0f - float(f - m) / float(AUDIO_FADE_FRAMES)) - g0) / float(m);
        for (int32_t i = 0; i < m; ++i) {
            const float g = g0 + float(i) * d;
            pump_buffer[i].left = scale_sample(pump_buffer[i].left, g);
            pump_buffer[i].right = scale_sample(pump_buffer[i].right, g);
        }
        fade_in_remaining = f - m;
    }
    const int32_t v = volume_percent_get();
    // At 100 percent the samples pass unchanged, and a higher value would not amplify them.
    if (v < 100) {
        const float g = float(v) / 100.0f;
        for (int32_t i = 0; i < n; ++i) {
            pump_buffer[i].left = scale_sample(pump_buffer[i].left, g);
            pump_buffer[i].right = scale_sample(pump_buffer[i].right, g);
        }
    }
    hand_to_host(legacy, pump_buffer, n);
}

// Any output pointer may be null. Off the resampler path the fill comes from the queued bytes, for
// example 35,280 bytes are 200 ms, while target, overflows and correction are 0.
bool host_audio_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                      double* correction, bool* legacy, int32_t* frequency) {
    const bool leg = audio_legacy_enabled();
    if (legacy != nullptr) *legacy = leg;
    if (frequency != nullptr) *frequency = stream.frequency;
    double fill, target = 0, corr = 0;
    uint64_t under, over = 0;
    bool running;
    if (!leg && resampler_ready) {
        const AudioResamplerStats& s = audio_resampler.stats;
        fill = s.buffered_ms;
        target = audio_resampler.config.target_ms;
        under = s.underruns;
        over = s.overflows;
        corr = s.correction;
        running = true;
    } else {
        fill = double(host_audio_queued_bytes(host_audio_device)) / kLegacyBytesPerSecond * 1000.0;
        under = legacy_underruns;
        running = host_audio_device != 0;
    }
    if (fill_ms != nullptr) *fill_ms = fill;
    if (target_ms != nullptr) *target_ms = target;
    if (underruns != nullptr) *underruns = under;
    if (overflows != nullptr) *overflows = over;
    if (correction != nullptr) *correction = corr;
    return running;
}

uint32_t host_audio_startup(int32_t frequency, uint32_t buffer_ms, bool open_device) {
    audio_stats_reset();
    const bool legacy = audio_legacy_enabled();
    if (frequency <= 0) frequency = kSpuRate;
    // The legacy path puts the SPU's 44,100 Hz frames into the device unconverted, so it opens
    // the device at 44,100 Hz whatever rate the settings ask for.
    if (legacy) frequency = kSpuRate;
    // A device that is already open is kept along with its resampler. If the subsystem or the
    // device fails, the message is printed and start-up goes on without sound.
    if (open_device && host_audio_device == 0) {
        if (!sdl_audio_subsystem_start()) {
            std::fprintf(stderr, "tanvelisk: audio unavailable: %s\n", sdl_audio_error());
        } else {
            const AudioOutputRequest req{frequency, AUDIO_FORMAT_S16LE, 2, 1024,
                                         legacy ? nullptr : host_audio_callback, nullptr};
            AudioOutputFormat got{};
            host_audio_device = host_audio_open(&req, &got);
            if (host_audio_device == 0) {
                std::fprintf(stderr, "tanvelisk: audio device did not open: %s\n", sdl_audio_error());
            } else {
                frequency = got.frequency;
                if (!legacy) {
                    AudioResamplerConfig c;
                    resampler_default_config(&c);
                    c.channels = 2;
                    c.in_rate = kSpuRate;
                    c.out_rate = got.frequency;
                    c.target_ms = double(buffer_ms);
                    host_audio_lock(host_audio_device);
                    // The flag rises under the device lock and only after a successful init, so
                    // the callback cannot pull from a half-built resampler. If init fails the
                    // callback plays silence.
                    resampler_ready = resampler_init(&audio_resampler, &c) == RESAMPLER_OK;
                    host_audio_unlock(host_audio_device);
                }
            }
        }
    }
    audio_tap_set_rate(AUDIO_TAP_HOST, uint32_t(frequency));
    host_audio_resume(host_audio_device);
    // The callbacks are registered even without a device, because the pump must still empty the
    // SPU's queue.
    spu_sample_set_callback(host_audio_sample_callback);
    spu_set_batch_callback(host_audio_batch_callback);
    if (audio_mode != AUDIO_MODE_SKIP) host_audio_pump(audio_mode == AUDIO_MODE_DISCARD);
    return host_audio_device;
}

void host_audio_shutdown() {
    if (host_audio_device != 0) {
        // Closing comes first because it waits for the audio thread; freeing the resampler earlier
        // would let a running callback read released memory.
        host_audio_clear(host_audio_device);
        host_audio_close();
        host_audio_device = 0;
    }
    if (resampler_ready) {
        resampler_free(&audio_resampler);
        resampler_ready = false;
    }
}

void host_audio_reset() {
    host_audio_shutdown();
    // Also closes a stream opened directly through host_audio_open, which host_audio_shutdown does
    // not see while host_audio_device is 0.
    host_audio_close();
    // The buffers must be freed before the object is overwritten, or their pointers would be lost.
    // A repeated free does nothing, as the pointers are null after the first.
    resampler_free(&audio_resampler);
    audio_resampler = AudioResampler{};
    fade_in_remaining = 0;
    audio_reset_request = false;
    underrun_resync = false;
    underrun_baseline = 0;
    legacy_underruns = 0;
    legacy_stream_fed = false;
    discarded_frames = 0;
    audio_mode = AUDIO_MODE_PLAY;
}

void host_audio_sample_callback(uint64_t, uint64_t) {
    if (audio_mode == AUDIO_MODE_SKIP) return;
    host_audio_pump(audio_mode == AUDIO_MODE_DISCARD);
}

// Returns 1 in skip mode and also while a self-check replay is running, whatever the audio mode
// is.
int host_audio_batch_callback(uint64_t, uint64_t, uint64_t) {
    return (audio_mode == AUDIO_MODE_SKIP || selfcheck_in_replay()) ? 1 : 0;
}

void audio_frontend_frame(int32_t mode, uint32_t frame) {
    // Unknown mode values are taken as play.
    audio_mode = (mode == AUDIO_MODE_SKIP || mode == AUDIO_MODE_DISCARD) ? mode : AUDIO_MODE_PLAY;
    // This pump comes before the new frame number is set, so its events are pushed ahead of that
    // change.
    if (audio_mode == AUDIO_MODE_DISCARD) host_audio_pump(true);
    audio_set_frame(frame);
}

// Takes up to 1,764 queued frames and fades them linearly. With volume 50 and 882 fade-in frames
// left, the start gain is 0.5 x 0.5 = 0.25. An empty queue skips the loop, and so the division by
// n, but the event is still pushed with 0.
void host_audio_mute() {
    spu_run_to_now();
    int32_t n = spu_output_queued();
    if (n > AUDIO_FADE_FRAMES) n = AUDIO_FADE_FRAMES;
    n = n > 0 ? spu_output_pull(pump_buffer, n) : 0;
    // From the gain the listener hears now (volume and any unfinished fade-in) down to silence.
    const float g0 = float(volume_percent_get()) / 100.0f *
                     (1.0f - float(fade_in_remaining) / float(AUDIO_FADE_FRAMES));
    for (int32_t i = 0; i < n; ++i) {
        const float g = g0 * (1.0f - float(i) / float(n));
        pump_buffer[i].left = scale_sample(pump_buffer[i].left, g);
        pump_buffer[i].right = scale_sample(pump_buffer[i].right, g);
    }
    hand_to_host(audio_legacy_enabled(), pump_buffer, n);
    audio_event_push(AUDIO_EV_MUTE, n, 0);
}

// Only arms state: the next pumps that really play apply the fade, and the next normal-path pump
// takes the underrun total as its new baseline.
void host_audio_unmute() {
    fade_in_remaining = AUDIO_FADE_FRAMES;
    underrun_resync = true;
    audio_event_push(AUDIO_EV_UNMUTE, AUDIO_FADE_FRAMES, 0);
}
