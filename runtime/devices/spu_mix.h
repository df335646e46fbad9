// SPU mixing: brings the SPU up to the current guest cycle one frame per 768 cycles, runs the
// voices, mixes them with the CD audio input ring and the reverb, writes the capture buffers,
// applies the main volume and queues the frames for the host pump.
#pragma once
#include <cstdint>

#include "runtime/devices/audio_taps.h"

constexpr uint32_t SPU_BATCH_FRAMES = 2048;          // frames made per batch at most
constexpr uint32_t SPU_OUTPUT_QUEUE_FRAMES = 0x4000;
constexpr uint32_t CD_AUDIO_RING_FRAMES = 352800;    // 8 s at 44,100 Hz

// Runs the SPU up to scheduler_now(); returns the frames made by this call.
uint64_t spu_run_to_now();

// Called once per run with (elapsed cycles, frames, anchor before the run); a nonzero result
// keeps that run's frames out of the output queue (they are still made and reach tap 0).
using SpuBatchCallback = int (*)(uint64_t elapsed, uint64_t frames, uint64_t anchor);
void spu_set_batch_callback(SpuBatchCallback callback);

// Voices run one at a time over a whole batch where that gives the same result (the default),
// or always frame by frame with all voices a frame (the reference order, for tests and benchmarks).
void spu_mix_set_voice_order(bool by_voice);

// Output queue (consumer: the host audio pump).
int32_t  spu_output_queued();                               // frames waiting
int32_t  spu_output_pull(AudioFrame* dst, int32_t n);      // takes min(n, queued) oldest frames
void     spu_output_drop(int32_t n);                        // discards min(n, queued) oldest frames
void     spu_output_reset();                                // empties the queue
uint64_t spu_output_drops();                                // frames dropped on overflow

// CD audio input (44,100 Hz frames from the CD-ROM drive).
void cd_audio_push(const AudioFrame* frames, int32_t n);    // runs the SPU to now, then appends
void cd_audio_reset();                                      // clears the ring and its counters

struct CdAudioRingStats {
    uint32_t fill;
    uint64_t pushed;      // frames taken into the ring
    uint64_t overflow;    // frames dropped because the ring was full
    uint64_t underflow;   // frames the mix wanted while the ring was empty and CD audio enabled
};
void cd_audio_stats_get(CdAudioRingStats* out);   // null-safe

struct SpuMixStats {
    uint64_t frames_rendered;
    uint64_t nonzero_frames;
    uint32_t last_peak;   // largest magnitude of the last batch
    uint32_t peak;        // largest magnitude overall
};
void spu_mix_stats_get(SpuMixStats* out);   // null-safe

// Mixing state that spu_reset and the state blob reach.
void spu_mix_reset();                          // anchor forgotten, queue and ring emptied, stats 0
bool spu_time_anchor(uint64_t* cycle);         // the cycle the SPU has run to; false while unset
void spu_time_anchor_set(uint64_t cycle);      // anchors (and marks set)
