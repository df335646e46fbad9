// XA-ADPCM: decoding of one Form 2 audio sector (4-bit samples) into stereo frames, resampling
// to 44,100 Hz and the CD audio volume matrix.
#pragma once
#include <cstdint>

#include "runtime/devices/audio_taps.h"

constexpr uint32_t XA_MAX_DECODED = 4032;    // mono: 18 groups x 8 units x 28 samples
constexpr uint32_t XA_MAX_OUTPUT = 9408;     // 4,032 samples at 18,900 Hz -> 44,100 Hz

// Decodes the 18 sound groups of the raw frame's bytes 24..2327. history: left s1, left s2,
// right s1, right s2. Returns the frames written: 2,016 stereo or 4,032 mono.
uint32_t xa_decode_sector(const uint8_t* raw2352, bool stereo, int32_t history[4], AudioFrame* out);
// Linear resampling of n input frames at rate Hz to 44,100 Hz; at most max_out frames.
uint32_t xa_resample(const AudioFrame* in, uint32_t n, uint32_t rate, AudioFrame* out, uint32_t max_out);
// The volume matrix (ll, lr, rl, rr; 0x80 = unity), saturating; nothing for the identity.
void cd_volume_apply(AudioFrame* frames, uint32_t n, const uint8_t volume[4]);
// Reports every run of more than 63 silent frames to the audio event ring (kind 9) with the
// LBA and min(run, 16383) | (first index & 0x3FFF) << 14, OR 1 << 28 for output frames.
void xa_report_silence(const AudioFrame* frames, uint32_t n, int32_t lba, bool output);
