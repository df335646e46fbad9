/*
 * Turns one raw XA audio sector into stereo frames and prepares them for the CD audio output.
 * Decoding passes each 4-bit sample through a predictor fed by the two previous outputs, which
 * live in the caller's history array, so sectors of one stream must be decoded in order with the
 * same array. The resampler, the volume matrix and the silence report then work on plain frame
 * arrays. They carry nothing from call to call: resampling starts each block at phase zero.
 */
#include "runtime/cdrom/cdrom_xa.h"

#include <algorithm>

// Prediction filters of the CD-ROM XA format (in 1/64 units).
static const int32_t XA_K0[4] = {0, 60, 115, 98};
static const int32_t XA_K1[4] = {0, 0, -52, -55};

static inline int16_t clamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// One 4-bit sample through its unit's filter; updates the history pair.
static inline int16_t xa_sample(int32_t nibble, int32_t shift, int32_t filter, int32_t* s1, int32_t* s2) {
    // Sign-extends the nibble: 0x7 stays 7, 0x8 becomes -8 and 0xF becomes -1.
    int32_t n = (nibble & 0x8) ? nibble - 16 : nibble;
    // The shift is done unsigned because n may be negative. The 32 rounds the prediction before
    // the division by 64: with filter 1, s1 = 1000 and s2 = 0 it adds 60032 >> 6 = 938.
    int32_t v = int32_t(uint32_t(n) << shift) + ((*s1 * XA_K0[filter] + *s2 * XA_K1[filter] + 32) >> 6);
    // The clamped value enters the history, so saturation also shapes the next predictions.
    int16_t c = clamp16(v);
    *s2 = *s1;
    *s1 = c;
    return c;
}

uint32_t xa_decode_sector(const uint8_t* raw, bool stereo, int32_t history[4], AudioFrame* out) {
    uint32_t n = 0;
    for (uint32_t g = 0; g < 18; ++g) {
        const uint8_t* grp = raw + 24 + g * 128;
        auto unit = [&](uint32_t u, uint32_t t) -> int32_t {
            // Samples follow 16 parameter bytes, four bytes per time step, with two units sharing
            // a byte: unit 5 at step 3 is the high nibble of grp[30].
            uint8_t b = grp[16 + t * 4 + u / 2];
            return (u & 1) ? b >> 4 : b & 0x0F;
        };
        // A range of 0 shifts by 12; ranges 13 to 15 would go negative and are held at 0.
        auto shift_of = [&](uint32_t u) { return std::max(0, 12 - (grp[4 + u] & 0x0F)); };
        auto filter_of = [&](uint32_t u) { return (grp[4 + u] >> 4) & 3; };
        if (stereo) {
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t ul = 2 * k, ur = 2 * k + 1;
                const int32_t shl = shift_of(ul), fl = filter_of(ul), shr = shift_of(ur), fr = filter_of(ur);
                for (uint32_t t = 0; t < 28; ++t) {
                    out[n].left = xa_sample(unit(ul, t), shl, fl, &history[0], &history[1]);
                    out[n].right = xa_sample(unit(ur, t), shr, fr, &history[2], &history[3]);
                    ++n;
                }
            }
        } else {
            for (uint32_t u = 0; u < 8; ++u) {
                const int32_t sh = shift_of(u), f = filter_of(u);
                for (uint32_t t = 0; t < 28; ++t) {
                    int16_t s = xa_sample(unit(u, t), sh, f, &history[0], &history[1]);
                    out[n].left = s;
                    out[n].right = s;
                    ++n;
                }
            }
        }
    }
    // Both channels carried the same samples, so a following stereo sector starts its right
    // channel from them.
    if (!stereo) {
        history[2] = history[0];
        history[3] = history[1];
    }
    return n;
}

uint32_t xa_resample(const AudioFrame* in, uint32_t n, uint32_t rate, AudioFrame* out, uint32_t max_out) {
    uint32_t i = 0, a = 0, k = 0;
    while (i < n && k < max_out) {
        // The last frame is its own neighbour, so nothing past the input is read.
        const uint32_t j = i + 1 < n ? i + 1 : i;
        const int64_t l = in[i].left + int64_t(in[j].left - in[i].left) * a / 44100;
        const int64_t r = in[i].right + int64_t(in[j].right - in[i].right) * a / 44100;
        out[k].left = int16_t(l);
        out[k].right = int16_t(r);
        ++k;
        // The phase a counts 1/44100 of an input frame: at 18,900 Hz it runs 0, 18900, 37800, then
        // 56700 wraps to 12600 and i advances.
        a += rate;
        if (a >= 44100) {
            i += a / 44100;
            a %= 44100;
        }
    }
    return k;
}

void cd_volume_apply(AudioFrame* frames, uint32_t n, const uint8_t v[4]) {
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    const int32_t ll = v[0], lr = v[1], rl = v[2], rr = v[3];
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t l = frames[i].left, r = frames[i].right;
        // Two full-scale products can exceed 16 bits, hence the clamp.
        frames[i].left = clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[i].right = clamp16(((l * lr) >> 7) + ((r * rr) >> 7));
    }
}

void xa_report_silence(const AudioFrame* frames, uint32_t n, int32_t lba, bool output) {
    uint32_t run = 0, first = 0;
    auto report = [&]() {
        if (run > 63) {
            uint32_t v = std::min(run, 16383u) | (first & 0x3FFF) << 14;
            if (output) v |= 1u << 28;
            audio_event_push(AUDIO_EV_XA_ZERO, lba, v);
        }
        run = 0;
    };
    for (uint32_t i = 0; i < n; ++i) {
        if (frames[i].left == 0 && frames[i].right == 0) {
            if (run == 0) first = i;
            ++run;
        } else {
            report();
        }
    }
    // Closes a run that lasts to the final frame.
    report();
}
