// SPU mixing: one output frame per 768 guest cycles, made in batches of at most 2,048 frames.
// Everything fixed for a batch (SPUCNT, CD volumes, per-voice pitch, envelope rates, noise and
// reverb routing) is decided before the sample loop; the loop itself does no allocation, locking
// or logging and skips all voice work while no voice plays. Where the order cannot show (no IRQ
// can fire, no voice reads what the batch writes), the voices run one at a time over the whole
// batch first and the frame loop adds up their sums.
#include "runtime/devices/spu_mix.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/core/scheduler.h"
#include "runtime/devices/spu_reverb.h"
#include "runtime/devices/spu_shadow.h"
#include "runtime/devices/spu_state.h"
#include "runtime/devices/spu_voice.h"

namespace {

struct CdRing {
    AudioFrame frames[CD_AUDIO_RING_FRAMES];
    uint32_t read, fill;   // oldest frame, frames held; the next write goes at read + fill
    uint64_t pushed, overflow, underflow;
};

struct OutputQueue {
    AudioFrame frames[SPU_OUTPUT_QUEUE_FRAMES];
    uint32_t head, count;
    uint64_t drops;
};

struct Mix {
    uint64_t anchor;
    bool anchor_set;
    bool busy;
    AudioFrame batch[SPU_BATCH_FRAMES];
    AudioFrame dry[SPU_BATCH_FRAMES];
    SpuMixStats stats;
};

// The voices' share of each frame of a batch, when the voices run one at a time.
constexpr uint32_t HELD_EVENTS = 16384;
struct VoiceSums {
    int32_t dry_l[SPU_BATCH_FRAMES], dry_r[SPU_BATCH_FRAMES];
    int32_t rev_l[SPU_BATCH_FRAMES], rev_r[SPU_BATCH_FRAMES];
    int32_t cap1[SPU_BATCH_FRAMES], cap3[SPU_BATCH_FRAMES];
    int32_t out[SPU_BATCH_FRAMES];        // one voice's samples
    uint16_t noise[SPU_BATCH_FRAMES];     // the noise level each frame's voices see
    SpuHeldEvent held[HELD_EVENTS];
};

CdRing cd;
OutputQueue outq;
Mix mix;
VoiceSums sums;
bool by_voice_allowed = true;
SpuBatchCallback batch_callback = nullptr;

void store16(uint32_t a, int32_t v) {
    spu_irq_watch(a, a + 1);
    spu_sound_ram[a] = uint8_t(v);
    spu_sound_ram[a + 1] = uint8_t(uint32_t(v) >> 8);
}

// Appends n frames to a ring of cap frames whose oldest frame is at `read` and which holds
// `fill`. The ring keeps the newest: frames of the write it cannot hold and then the oldest
// queued frames are dropped first, each counted in `dropped`. Returns how many of the last
// frames of f were written.
uint32_t ring_push(AudioFrame* ring, uint32_t cap, uint32_t& read, uint32_t& fill, uint64_t& dropped,
                   const AudioFrame* f, uint32_t n) {
    if (n > cap) {
        dropped += n - cap;
        f += n - cap;
        n = cap;
    }
    if (fill + n > cap) {
        const uint32_t drop = fill + n - cap;
        read = (read + drop) % cap;
        fill -= drop;
        dropped += drop;
    }
    uint32_t w = (read + fill) % cap;
    for (uint32_t done = 0; done < n;) {
        const uint32_t run = (cap - w) < (n - done) ? cap - w : n - done;
        std::memcpy(&ring[w], f + done, run * sizeof(AudioFrame));
        done += run;
        w = (w + run) % cap;
    }
    fill += n;
    return n;
}

void queue_frames(const AudioFrame* f, uint32_t n) {
    ring_push(outq.frames, SPU_OUTPUT_QUEUE_FRAMES, outq.head, outq.count, outq.drops, f, n);
}

// Shadow capture of voice v's state at this frame (only while the float shadow is on).
void shadow_capture_voice(ShadowVoiceRecord& rec, uint32_t v) {
    const SpuVoice& vo = spu.voices[v];
    int32_t x = vo.index > 27 ? 27 : vo.index;
    for (int k = 0; k < 4; ++k) {
        int32_t i = x - 1 + k;
        i = i < 0 ? 0 : (i > 27 ? 27 : i);
        rec.s[k] = vo.samples[i];
    }
    rec.frac = float(vo.counter & 0xFFF) / 4096.0f;
    rec.env = uint16_t(vo.env_level);
    const uint16_t* r = spu_voice_regs(v);
    rec.vol_l = int16_t(spu_volume_current(r[SPU_V_VOL_L], spu.voice_sweep[v][0]) / 2);
    rec.vol_r = int16_t(spu_volume_current(r[SPU_V_VOL_R], spu.voice_sweep[v][1]) / 2);
    rec.valid = 1;
}

struct SweepRef {
    SpuRate rate;
    bool negative;
    SpuSweep* sweep;
    uint32_t stepped;   // samples stepped so far in this batch (voice-at-a-time order)
};

// Whether running the active voices one at a time over the whole batch, before the frame loop,
// gives the same frames, sound RAM and event log as running them frame by frame: no IRQ can
// fire (its address and order would depend on the order of reads), and no voice reading sound
// RAM can reach the capture buffers or the reverb work area the frame loop writes, nor wrap.
// A voice fetches at most (n x pitch / 4096) / 28 + 3 blocks in n frames, each within that many
// blocks of its current or its loop address.
bool voices_by_voice_safe(uint64_t active, const SpuVoiceBatch* vb, uint32_t n, bool reverb_write) {
    if (!by_voice_allowed) return false;
    if ((spu.regs[SPU_R_CTRL] & SPU_CNT_IRQ_ENABLE) && !spu.irq_flag) return false;
    uint32_t limit = 0x7FFF0;
    if (reverb_write && uint32_t(spu.regs[SPU_R_MBASE]) * 8 < limit) limit = uint32_t(spu.regs[SPU_R_MBASE]) * 8;
    uint64_t events = 0;
    for (uint64_t m = active; m != 0; m &= m - 1) {
        const uint32_t v = uint32_t(std::countr_zero(m));
        const uint64_t blocks = ((uint64_t(n) * vb[v].pitch) >> 12) / 28 + 3;
        events += blocks;
        const SpuVoice& vo = spu.voices[v];
        if (vo.replace_slot != 0) continue;
        const uint64_t reach = 2 * 16 * blocks;
        if (vo.cur_addr < 0x1000 || vo.cur_addr + reach > limit) return false;
        if (vo.loop_addr < 0x1000 || vo.loop_addr + reach > limit) return false;
    }
    return events <= HELD_EVENTS;
}

// Runs the active voices one at a time over n frames into `sums` (frames in which no voice was
// active stay 0), steps every volume sweep as the frame loop would (each frame that starts with
// a voice active), steps the noise generator n times and logs the voices' block-end events in
// frame order. Returns the active mask left.
uint64_t run_voices_by_voice(uint64_t active, const SpuVoiceBatch* vb, SweepRef* sweeps, uint32_t sweep_count,
                             uint32_t n) {
    for (uint32_t f = 0; f < n; ++f) {
        sums.noise[f] = spu.noise_level;
        spu_noise_step();
    }
    const size_t bytes = n * sizeof(int32_t);
    std::memset(sums.dry_l, 0, bytes);
    std::memset(sums.dry_r, 0, bytes);
    std::memset(sums.rev_l, 0, bytes);
    std::memset(sums.rev_r, 0, bytes);
    std::memset(sums.cap1, 0, bytes);
    std::memset(sums.cap3, 0, bytes);
    int32_t sweep_of[SPU_ALL_VOICES][2];
    for (auto& p : sweep_of) p[0] = p[1] = -1;
    for (uint32_t i = 0; i < sweep_count; ++i) {
        const uint32_t v = uint32_t(sweeps[i].sweep - &spu.voice_sweep[0][0]);
        sweep_of[v / 2][v % 2] = int32_t(i);
        sweeps[i].stepped = 0;
    }
    SpuEventHold hold{sums.held, 0, HELD_EVENTS, 0};
    spu_event_hold = &hold;
    uint32_t frames_any = 0;   // frames that start with some voice active
    uint64_t left = active;
    for (uint64_t m = active; m != 0; m &= m - 1) {
        const uint32_t v = uint32_t(std::countr_zero(m));
        const uint32_t made = spu_voice_run(v, vb[v], sums.noise, n, sums.out);
        if (!spu.voices[v].active) left &= ~(uint64_t(1) << v);
        if (made > frames_any) frames_any = made;
        const uint16_t* r = spu_voice_regs(v);
        const int32_t* e = sums.out;
        for (uint32_t side = 0; side < 2; ++side) {
            int32_t* dry = side ? sums.dry_r : sums.dry_l;
            int32_t* rev = vb[v].reverb ? (side ? sums.rev_r : sums.rev_l) : nullptr;
            const int32_t si = sweep_of[v][side];
            if (si < 0) {
                const int32_t vol = int16_t(uint16_t(r[side] << 1));
                for (uint32_t f = 0; f < made; ++f) {
                    const int32_t x = (vol * e[f]) >> 15;
                    dry[f] += x;
                    if (rev) rev[f] += x;
                }
            } else {
                SweepRef& sw = sweeps[si];
                for (uint32_t f = 0; f < made; ++f) {
                    spu_sweep_step(sw.rate, sw.negative, *sw.sweep);
                    const int32_t x = (int32_t(sw.sweep->level) * e[f]) >> 15;
                    dry[f] += x;
                    if (rev) rev[f] += x;
                }
                sw.stepped = made;
            }
        }
        if (v == 1) std::memcpy(sums.cap1, e, made * sizeof(int32_t));
        if (v == 3) std::memcpy(sums.cap3, e, made * sizeof(int32_t));
    }
    spu_event_hold = nullptr;
    for (uint32_t i = 0; i < sweep_count; ++i) {
        for (uint32_t f = sweeps[i].stepped; f < frames_any; ++f)
            spu_sweep_step(sweeps[i].rate, sweeps[i].negative, *sweeps[i].sweep);
    }
    // Frame by frame, a frame's events come voice by voice: the voices ran in ascending order.
    std::stable_sort(hold.ev, hold.ev + hold.count,
                     [](const SpuHeldEvent& a, const SpuHeldEvent& b) { return a.frame < b.frame; });
    for (uint32_t i = 0; i < hold.count; ++i) spu_event_log(hold.ev[i].kind, hold.ev[i].v, hold.ev[i].addr);
    return left;
}

// Makes n frames into mix.batch (and the dry mix into mix.dry); returns the batch's peak.
uint32_t render_batch(uint32_t n, ShadowFrameRecord* shadow) {
    const uint16_t cnt = spu.regs[SPU_R_CTRL];
    AudioFrame* out = mix.batch;
    AudioFrame* dry = mix.dry;
    if ((cnt & SPU_CNT_ENABLE) == 0) {
        // Disabled: silence; the CD ring is not read, nothing is captured, noise and reverb stop.
        std::memset(out, 0, n * sizeof(AudioFrame));
        std::memset(dry, 0, n * sizeof(AudioFrame));
        if (shadow != nullptr) {
            for (uint32_t f = 0; f < n; ++f) shadow[f].enabled = 0;
        }
        return 0;
    }

    const uint32_t voices = spu.replace_in_use ? SPU_ALL_VOICES : SPU_HW_VOICES;
    const int32_t cd_vol_l = int16_t(spu.regs[SPU_R_CD_VOL_L]);
    const int32_t cd_vol_r = int16_t(spu.regs[SPU_R_CD_VOL_R]);
    const bool cd_enabled = cnt & SPU_CNT_CD_ENABLE;
    const bool cd_reverb = cd_enabled && (cnt & SPU_CNT_CD_REVERB);
    const bool reverb_write = cnt & SPU_CNT_REVERB_ENABLE;
    const uint16_t main_reg_l = spu.regs[SPU_R_MAIN_L], main_reg_r = spu.regs[SPU_R_MAIN_R];

    uint64_t active = 0;
    for (uint32_t v = 0; v < voices; ++v) {
        if (spu.voices[v].active) active |= uint64_t(1) << v;
    }
    SpuVoiceBatch vb[SPU_ALL_VOICES];
    SweepRef sweeps[SPU_ALL_VOICES * 2];
    uint32_t sweep_count = 0;
    if (active != 0) {
        for (uint32_t v = 0; v < voices; ++v) {
            spu_voice_batch_prepare(v, vb[v]);
            const uint16_t* r = spu_voice_regs(v);
            for (uint32_t side = 0; side < 2; ++side) {
                if (r[side] & 0x8000) {
                    sweeps[sweep_count++] = {spu_sweep_rate(r[side]), bool(r[side] & 0x1000),
                                             &spu.voice_sweep[v][side], 0};
                }
            }
        }
    }
    const bool by_voice =
        active != 0 && shadow == nullptr && voices_by_voice_safe(active, vb, n, reverb_write);
    if (by_voice) run_voices_by_voice(active, vb, sweeps, sweep_count, n);

    uint32_t peak = 0;
    for (uint32_t f = 0; f < n; ++f) {
        const int32_t main_l = spu_volume_current(main_reg_l, spu.main_sweep[0]);
        const int32_t main_r = spu_volume_current(main_reg_r, spu.main_sweep[1]);
        spu_volume_sweep(main_reg_l, spu.main_sweep[0]);
        spu_volume_sweep(main_reg_r, spu.main_sweep[1]);

        int32_t dry_l = 0, dry_r = 0, rev_l = 0, rev_r = 0, cap1 = 0, cap3 = 0;
        if (by_voice) {
            dry_l = sums.dry_l[f];
            dry_r = sums.dry_r[f];
            rev_l = sums.rev_l[f];
            rev_r = sums.rev_r[f];
            cap1 = sums.cap1[f];
            cap3 = sums.cap3[f];
        } else if (active != 0) {
            for (uint32_t i = 0; i < sweep_count; ++i) {
                spu_sweep_step(sweeps[i].rate, sweeps[i].negative, *sweeps[i].sweep);
            }
            for (uint64_t m = active; m != 0; m &= m - 1) {
                const uint32_t v = uint32_t(std::countr_zero(m));
                if (shadow != nullptr) shadow_capture_voice(shadow[f].voices[v], v);
                const int32_t e = spu_voice_step(v, vb[v]);
                if (!spu.voices[v].active) active &= ~(uint64_t(1) << v);
                const uint16_t* r = spu_voice_regs(v);
                const int32_t vl = spu_volume_current(r[SPU_V_VOL_L], spu.voice_sweep[v][0]);
                const int32_t vr = spu_volume_current(r[SPU_V_VOL_R], spu.voice_sweep[v][1]);
                const int32_t l = (vl * e) >> 15, rr = (vr * e) >> 15;
                dry_l += l;
                dry_r += rr;
                if (vb[v].reverb) {
                    rev_l += l;
                    rev_r += rr;
                }
                if (v == 1) cap1 = e;
                if (v == 3) cap3 = e;
            }
        }
        dry[f] = {int16_t(spu_clamp16(dry_l)), int16_t(spu_clamp16(dry_r))};

        // CD audio: the ring is read whether or not CD audio is enabled.
        int32_t cd_l = 0, cd_r = 0;
        if (cd.fill != 0) {
            cd_l = cd.frames[cd.read].left;
            cd_r = cd.frames[cd.read].right;
            cd.read = cd.read + 1 == CD_AUDIO_RING_FRAMES ? 0 : cd.read + 1;
            --cd.fill;
        } else if (cd_enabled && cd.pushed != 0) {
            ++cd.underflow;
        }
        if (cd_reverb) {
            rev_l += (cd_vol_l * cd_l) >> 15;
            rev_r += (cd_vol_r * cd_r) >> 15;
        }

        // Capture buffers: raw CD audio and voices 1 and 3 after the envelope.
        const uint32_t p = spu.capture_pos;
        store16(p, cd_l);
        store16(p + 0x400, cd_r);
        store16(p + 0x800, cap1);
        store16(p + 0xC00, cap3);
        spu.capture_pos = (p + 2) & 0x3FF;
        if (!by_voice) spu_noise_step();

        // Reverb at half rate: inputs averaged over two frames, outputs interpolated.
        int32_t wet_l, wet_r;
        if (spu.reverb_phase) {
            int32_t nl, nr;
            spu_reverb_step(spu_clamp16((rev_l + spu.reverb_prev_in[0]) >> 1),
                            spu_clamp16((rev_r + spu.reverb_prev_in[1]) >> 1), reverb_write, &nl, &nr);
            wet_l = (spu.reverb_last_out[0] + nl) >> 1;
            wet_r = (spu.reverb_last_out[1] + nr) >> 1;
            spu.reverb_last_out[0] = nl;
            spu.reverb_last_out[1] = nr;
        } else {
            spu.reverb_prev_in[0] = rev_l;
            spu.reverb_prev_in[1] = rev_r;
            wet_l = spu.reverb_last_out[0];
            wet_r = spu.reverb_last_out[1];
        }
        spu.reverb_phase ^= 1;

        int32_t l = spu_clamp16(wet_l + dry_l + (cd_enabled ? (cd_vol_l * cd_l) >> 15 : 0));
        int32_t r = spu_clamp16(wet_r + dry_r + (cd_enabled ? (cd_vol_r * cd_r) >> 15 : 0));
        l = (l * main_l) >> 15;
        r = (r * main_r) >> 15;
        if (l > 0x7FFF) l = 0x7FFF;
        if (r > 0x7FFF) r = 0x7FFF;
        out[f] = {int16_t(l), int16_t(r)};
        if (l != 0 || r != 0) ++mix.stats.nonzero_frames;
        const uint32_t ml = uint32_t(l < 0 ? -l : l), mr = uint32_t(r < 0 ? -r : r);
        const uint32_t m = ml > mr ? ml : mr;
        if (m > peak) peak = m;

        if (shadow != nullptr) {
            shadow[f].main_l = int16_t(main_l / 2);
            shadow[f].main_r = int16_t(main_r / 2);
            shadow[f].enabled = 1;
        }
    }
    return peak;
}

}  // namespace

uint64_t spu_run_to_now() {
    const uint64_t now = scheduler_now();
    if (!mix.anchor_set) {
        mix.anchor = now;
        mix.anchor_set = true;
        return 0;
    }
    if (now < mix.anchor) {   // time went back (a state load): re-anchor, make nothing
        mix.anchor = now;
        return 0;
    }
    const uint64_t elapsed = now - mix.anchor;
    if (elapsed < SPU_CYCLES_PER_SAMPLE || mix.busy) return 0;
    mix.busy = true;
    const uint64_t frames = elapsed / SPU_CYCLES_PER_SAMPLE;
    const uint64_t old_anchor = mix.anchor;
    mix.anchor += frames * SPU_CYCLES_PER_SAMPLE;

    bool queue = true;
    if (batch_callback != nullptr) queue = batch_callback(elapsed, frames, old_anchor) == 0;

    for (uint32_t v = 0; v < SPU_ALL_VOICES; ++v) {
        if (spu.voices[v].active) {
            spu_event_ring_ensure();
            break;
        }
    }
    for (uint64_t left = frames; left != 0;) {
        const uint32_t n = left < SPU_BATCH_FRAMES ? uint32_t(left) : SPU_BATCH_FRAMES;
        ShadowFrameRecord* shadow = nullptr;
        if (spu_shadow_enabled()) {
            shadow = spu_shadow_voice_buffers();
            if (shadow != nullptr) {
                std::memset(shadow, 0, n * sizeof(ShadowFrameRecord));
                spu_shadow_frames = n;
            }
        }
        const bool batch_enabled = spu.regs[SPU_R_CTRL] & SPU_CNT_ENABLE;
        const uint32_t peak = render_batch(n, shadow);
        if (batch_enabled) audio_tap_push(AUDIO_TAP_DRY, mix.dry, int32_t(n));
        mix.stats.frames_rendered += n;
        mix.stats.last_peak = peak;
        if (peak > mix.stats.peak) mix.stats.peak = peak;
        if (spu_shadow_enabled()) spu_shadow(mix.batch, int32_t(n));
        audio_tap_push(AUDIO_TAP_SPU_OUT, mix.batch, int32_t(n));
        if (queue) queue_frames(mix.batch, n);
        left -= n;
    }
    mix.busy = false;
    return frames;
}

void spu_set_batch_callback(SpuBatchCallback callback) { batch_callback = callback; }

void spu_mix_set_voice_order(bool by_voice) { by_voice_allowed = by_voice; }

int32_t spu_output_queued() { return int32_t(outq.count); }

int32_t spu_output_pull(AudioFrame* dst, int32_t n) {
    if (dst == nullptr || n <= 0) return 0;
    const uint32_t take = uint32_t(n) < outq.count ? uint32_t(n) : outq.count;
    for (uint32_t done = 0; done < take;) {
        const uint32_t run = (SPU_OUTPUT_QUEUE_FRAMES - outq.head) < (take - done)
                                 ? SPU_OUTPUT_QUEUE_FRAMES - outq.head
                                 : take - done;
        std::memcpy(dst + done, &outq.frames[outq.head], run * sizeof(AudioFrame));
        done += run;
        outq.head = (outq.head + run) % SPU_OUTPUT_QUEUE_FRAMES;
    }
    outq.count -= take;
    return int32_t(take);
}

void spu_output_drop(int32_t n) {
    if (n <= 0) return;
    const uint32_t take = uint32_t(n) < outq.count ? uint32_t(n) : outq.count;
    outq.head = (outq.head + take) % SPU_OUTPUT_QUEUE_FRAMES;
    outq.count -= take;
}

void spu_output_reset() {
    outq.head = 0;
    outq.count = 0;
}

uint64_t spu_output_drops() { return outq.drops; }

void cd_audio_push(const AudioFrame* frames, int32_t n) {
    spu_run_to_now();
    if (frames == nullptr || n <= 0) return;
    const uint32_t count =
        ring_push(cd.frames, CD_AUDIO_RING_FRAMES, cd.read, cd.fill, cd.overflow, frames, uint32_t(n));
    frames += uint32_t(n) - count;   // only the newest frames fit
    cd.pushed += count;
    audio_tap_push(AUDIO_TAP_CD_IN, frames, int32_t(count));
    audio_event_push(AUDIO_EV_CD_PUSH, int32_t(uint32_t(scheduler_now())), cd.fill);
}

void cd_audio_reset() {
    cd.read = cd.fill = 0;
    cd.pushed = cd.overflow = cd.underflow = 0;
}

void cd_audio_stats_get(CdAudioRingStats* out) {
    if (out == nullptr) return;
    out->fill = cd.fill;
    out->pushed = cd.pushed;
    out->overflow = cd.overflow;
    out->underflow = cd.underflow;
}

void spu_mix_stats_get(SpuMixStats* out) {
    if (out != nullptr) *out = mix.stats;
}

void spu_mix_reset() {
    mix.anchor = 0;
    mix.anchor_set = false;
    mix.busy = false;
    mix.stats = {};
    outq.head = outq.count = 0;
    outq.drops = 0;
    cd_audio_reset();
}

bool spu_time_anchor(uint64_t* cycle) {
    if (cycle != nullptr) *cycle = mix.anchor;
    return mix.anchor_set;
}

void spu_time_anchor_set(uint64_t cycle) {
    mix.anchor = cycle;
    mix.anchor_set = true;
}

// CD audio ring snapshot section (21): count, then the frames oldest first.
uint32_t cd_audio_state_size() { return 4 + 4 * cd.fill; }

uint32_t cd_audio_state_save(uint8_t* dst) {
    if (dst == nullptr) return 0;
    const uint32_t count = cd.fill;
    std::memcpy(dst, &count, 4);
    uint32_t r = cd.read;
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(dst + 4 + 4 * i, &cd.frames[r], 4);
        r = r + 1 == CD_AUDIO_RING_FRAMES ? 0 : r + 1;
    }
    return 4 + 4 * count;
}

bool cd_audio_state_check(const uint8_t* blob, uint32_t size) {
    if (blob == nullptr || size < 4) return false;
    uint32_t count;
    std::memcpy(&count, blob, 4);
    return count <= CD_AUDIO_RING_FRAMES && uint64_t(size) == 4 + 4 * uint64_t(count);
}

bool cd_audio_state_load(const uint8_t* blob, uint32_t size) {
    if (!cd_audio_state_check(blob, size)) return false;
    uint32_t count;
    std::memcpy(&count, blob, 4);
    std::memcpy(cd.frames, blob + 4, 4 * size_t(count));
    cd.read = 0;
    cd.fill = count;
    return true;
}
