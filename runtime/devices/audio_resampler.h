// Adaptive resampler: converts the SPU's 44,100 Hz frames to the host device's rate with a
// windowed-sinc phase table, and nudges the conversion ratio so that the frames buffered between
// the emulation thread (push) and the audio thread (pull) stay near a target latency.
#pragma once
#include <cstdint>

struct AudioResamplerConfig {
    int32_t channels;          // 1 or 2
    double in_rate;            // Hz
    double out_rate;           // Hz
    int32_t taps;              // even, at least 4
    int32_t phases;            // at least 16
    double target_ms;          // latency the control loop holds
    double max_ms;             // latency the ring must hold
    double kp;                 // proportional gain
    double ki;                 // integral gain
    double correction_limit;   // largest ratio correction
    double smoothing_ms;       // time constant of the error filter
    double slew_percent;       // largest change of the correction per second, in percent
    double deadband_ms;        // half width of the dead band around the target
};

struct AudioResamplerStats {
    uint64_t frames_pushed;
    uint64_t frames_pulled;
    uint64_t underruns;     // output frames made while the taps were missing (after the start)
    uint64_t overflows;     // input frames dropped because the ring was full
    double buffered_ms;     // latency seen by the last pull
    double correction;      // ratio correction after the last pull
};

struct AudioResampler {
    AudioResamplerConfig config{};
    int32_t half_taps = 0;
    float* phase_table = nullptr;   // phases x taps; row p holds the taps of phase p
    float* ring = nullptr;          // ring_frames x channels, frame-interleaved, -1..1
    int64_t ring_frames = 0;
    uint64_t written = 0;           // frames ever pushed
    double read_pos = 0;            // input frame the next output frame is centred on
    double step = 0;                // input frames per output frame
    double smoothed_error = 0;
    double correction = 0;
    double integral = 0;
    double fade_gain = 0;           // 0..1
    int32_t started = 0;            // set once the ring first reached the target latency
    float last_left = 0, last_right = 0;
    AudioResamplerStats stats{};
};

// Status codes of resampler_init.
enum : int32_t {
    RESAMPLER_OK = 0,
    RESAMPLER_ERR_NULL = 1,
    RESAMPLER_ERR_CHANNELS = 2,
    RESAMPLER_ERR_TAPS = 3,
    RESAMPLER_ERR_PHASES = 4,
    RESAMPLER_ERR_RATE = 5,
    RESAMPLER_ERR_TABLE_ALLOC = 6,
    RESAMPLER_ERR_RING_ALLOC = 7,
};

extern AudioResampler audio_resampler;   // the host output's instance

void    resampler_default_config(AudioResamplerConfig* out);
// Validates, frees what the resampler held, builds the phase table and the ring. 0 on success.
int32_t resampler_init(AudioResampler* r, const AudioResamplerConfig* config);
void    resampler_free(AudioResampler* r);   // null-safe
int32_t resampler_push(AudioResampler* r, const int16_t* samples, int32_t frames);   // returns frames
int32_t resampler_pull(AudioResampler* r, int16_t* out, int32_t frames);            // exactly frames
double  resampler_buffered_ms(const AudioResampler* r);
void    resampler_stats_get(const AudioResampler* r, AudioResamplerStats* out);
