// SPU voices: ADPCM block fetch and decoding, Gaussian interpolation, ADSR envelopes, volume
// sweeps, the pitch counter and the noise generator. The per-sample step runs inside the mix's
// sample loop, so it decides nothing that spu_voice_batch_prepare could decide once per batch.
#include "runtime/devices/spu_voice.h"

#include <cstddef>
#include <cstring>

// The console's 512-entry interpolation table: four entries a quarter of the table apart sum to
// about 0x7F80, so the interpolated value never exceeds the 16-bit range.
const int16_t spu_gauss_table[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 5, 6, 7, 7,
    8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24,
    25, 27, 28, 30, 32, 33, 35, 37,
    39, 41, 44, 46, 48, 51, 53, 56,
    58, 61, 64, 67, 70, 73, 77, 80,
    84, 87, 91, 95, 99, 103, 107, 111,
    116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199,
    205, 212, 219, 227, 234, 242, 250, 257,
    266, 274, 283, 291, 300, 309, 319, 328,
    338, 348, 358, 369, 379, 390, 401, 412,
    424, 436, 448, 460, 473, 485, 498, 512,
    525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761,
    779, 797, 816, 835, 854, 874, 894, 914,
    935, 956, 977, 999, 1020, 1043, 1066, 1089,
    1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
    1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508,
    1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031,
    2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
    2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668,
    2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
    3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427,
    3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315,
    4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
    4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332,
    5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
    5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475,
    6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735,
    7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
    8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097,
    9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
    9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542,
    10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045,
    12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
    12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577,
    13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
    14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104,
    15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592,
    16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
    17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001,
    18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
    18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295,
    19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439,
    20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
    21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399,
    21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
    21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148,
    22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662,
    22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
    22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927,
    22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};

namespace {

// Filter coefficient pairs (f0, f1) in 1/64.
constexpr int32_t FILTER_F0[5] = {0, 60, 115, 98, 122};
constexpr int32_t FILTER_F1[5] = {0, 0, -52, -55, -60};

// What a voice reads where no sample data exists: shift 0, filter 0, flags end, silent data.
constexpr uint8_t SILENT_END_BLOCK[16] = {0x00, SPU_BLOCK_END};

constexpr uint32_t NO_TOP_RATE = 0xFFFF;

// A block-end event: logged now, or held for the caller while it runs one voice at a time.
void block_event(uint8_t kind, uint32_t v, uint32_t addr) {
    SpuEventHold* h = spu_event_hold;
    if (h == nullptr) {
        spu_event_log(kind, v, addr);
    } else if (h->count < h->cap) {
        h->ev[h->count++] = {h->frame, kind, uint8_t(v), addr};
    }
}

void fetch_block(uint32_t v, SpuVoice& vo) {
    if (vo.block_flags & SPU_BLOCK_END) {
        vo.cur_addr = vo.loop_addr & 0x7FFFF;
        if (vo.block_flags & SPU_BLOCK_REPEAT) {
            block_event(SPU_EV_END_LOOP, v, vo.cur_addr);
        } else {
            // End without repeat: the envelope drops to 0 in release; the voice keeps decoding
            // from the loop address until the release turns it off.
            block_event(SPU_EV_END_STOP, v, vo.cur_addr);
            vo.env_phase = SPU_ENV_RELEASE;
            vo.env_level = 0;
            vo.env_counter = 0;
        }
    }
    const uint32_t a = vo.cur_addr >= 0x7FFF1 ? 0 : vo.cur_addr;
    const uint8_t* src = SILENT_END_BLOCK;
    const uint32_t slot = vo.replace_slot;
    if (slot == 0) {
        spu_irq_watch(a, a + 15);
        src = spu_sound_ram + a;
    } else if (slot < SPU_REPLACE_SLOTS) {
        const SpuReplaceSample& s = spu_replace_samples[slot];
        if (s.data != nullptr && s.length >= a + 16) src = s.data + a;
    }
    vo.history[0] = vo.samples[25];
    vo.history[1] = vo.samples[26];
    vo.history[2] = vo.samples[27];
    spu_adpcm_decode(src, vo.samples, vo.s1, vo.s2);
    const uint8_t flags = src[1];
    if (flags & SPU_BLOCK_LOOP_START) {
        vo.loop_addr = a;
        if (v < SPU_HW_VOICES) spu.regs[v * 8 + SPU_V_REPEAT] = uint16_t(a >> 3);
    }
    vo.block_flags = flags;
    vo.index = 0;
    vo.cur_addr = (a + 16) & 0x7FFFF;
    if (v < SPU_HW_VOICES && (flags & SPU_BLOCK_END)) spu.endx |= 1u << v;
}

// One sample of the envelope over its level, phase and rate counter; active drops to 0 when the
// release reaches 0.
inline __attribute__((always_inline)) void envelope_tick(int32_t& level, uint8_t& phase, int32_t& counter,
                                                         int32_t& active, const SpuVoiceBatch& b) {
    switch (phase) {
    case SPU_ENV_ATTACK:
        if (level < 0x7FFF) {
            spu_rate_tick(b.attack, counter, level);
            if (level > 0x7FFF) level = 0x7FFF;
            break;
        }
        // Attack finished: decay starts with a step in this same sample.
        phase = SPU_ENV_DECAY;
        [[fallthrough]];
    case SPU_ENV_DECAY:
        spu_rate_tick(b.decay, counter, level);
        if (level < 0) level = 0;
        if (uint32_t(level) < b.sustain_level) phase = SPU_ENV_SUSTAIN;
        break;
    case SPU_ENV_SUSTAIN:
        spu_rate_tick(b.sustain, counter, level);
        if (b.sustain.decrease) {
            if (level < 0) level = 0;
        } else if (level > 0x7FFF) {
            level = 0x7FFF;
        }
        break;
    default:
        spu_rate_tick(b.release, counter, level);
        if (level <= 0) {
            level = 0;
            active = 0;
        }
        break;
    }
    level = int16_t(level);
}

// The Gaussian interpolation of the sample at `index` (0..27) of the current block, phase i
// (0..255) of the pitch counter; the first samples of a block reach back into the previous one.
inline __attribute__((always_inline)) int32_t interpolate(const SpuVoice& vo, int32_t x, uint32_t i) {
    const int16_t* g = spu_gauss_table;
    if (x >= 3) {
        const int16_t* s = &vo.samples[x - 3];
        return (g[255 - i] * s[0] + g[511 - i] * s[1] + g[256 + i] * s[2] + g[i] * s[3]) >> 15;
    }
    const uint32_t h = uint32_t(x) & 3;   // 0..2
    int16_t w[4];
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t pos = h + k;   // from the oldest history sample
        w[k] = pos < 3 ? vo.history[pos] : vo.samples[pos - 3];
    }
    return (g[255 - i] * w[0] + g[511 - i] * w[1] + g[256 + i] * w[2] + g[i] * w[3]) >> 15;
}

}  // namespace

SpuRate spu_rate_make(uint32_t rate, bool decrease, bool exponential, uint32_t top_rate) {
    SpuRate r{};
    const uint32_t shift = rate >> 2;
    const int32_t s = int32_t(rate & 3);
    int32_t step = decrease ? -8 + s : 7 - s;
    if (rate < 44) step = int32_t(uint32_t(step) << (11 - shift));
    uint32_t inc = rate < 48 ? 0x8000u : 0x8000u >> (shift - 11);
    const bool top = rate == top_rate;
    if (inc == 0) inc = top ? 0 : 1;
    r.step = step;
    r.inc = inc;
    r.rate = uint8_t(rate);
    r.decrease = decrease;
    r.exponential = exponential;
    r.top = top;
    return r;
}

SpuRate spu_sweep_rate(uint16_t reg) { return spu_rate_make(reg & 0x7F, reg & 0x2000, reg & 0x4000, 127); }

void spu_volume_sweep(uint16_t reg, SpuSweep& s) {
    if ((reg & 0x8000) == 0) return;
    spu_sweep_step(spu_sweep_rate(reg), reg & 0x1000, s);
}

void spu_adpcm_decode(const uint8_t block[16], int16_t out[28], int16_t& s1, int16_t& s2) {
    uint32_t shift = block[0] & 0x0F;
    if (shift > 12) shift = 12;
    const uint32_t filter = block[0] >= 0x50 ? 0 : block[0] >> 4;
    const int32_t f0 = FILTER_F0[filter], f1 = FILTER_F1[filter];
    // The shifted nibbles first (independent of one another), then the prediction chain.
    int32_t raw[28];
    for (int j = 0; j < 14; ++j) {
        const uint32_t byte = block[2 + j];
        raw[2 * j] = int32_t(int16_t(uint16_t(byte << 12))) >> shift;
        raw[2 * j + 1] = int32_t(int16_t(uint16_t((byte >> 4) << 12))) >> shift;
    }
    if (filter == 0) {
        // No prediction: (0 + 32) >> 6 is 0 and a shifted nibble is inside the 16-bit range.
        for (int i = 0; i < 28; ++i) out[i] = int16_t(raw[i]);
        s1 = int16_t(raw[27]);
        s2 = int16_t(raw[26]);
        return;
    }
    int32_t p1 = s1, p2 = s2;
    // raw + (x >> 6) is (raw x 64 + x) >> 6 exactly; only f0 x p1 waits for the last sample.
    // Clamping is rare, so the chain runs without it up to the first sample out of range.
    int i = 0;
    for (; i < 28; ++i) {
        const int32_t s = (f0 * p1 + (raw[i] * 64 + f1 * p2 + 32)) >> 6;
        if (uint32_t(s + 0x8000) > 0xFFFF) break;
        out[i] = int16_t(s);
        p2 = p1;
        p1 = s;
    }
    for (; i < 28; ++i) {
        const int32_t s = spu_clamp16((f0 * p1 + (raw[i] * 64 + f1 * p2 + 32)) >> 6);
        out[i] = int16_t(s);
        p2 = p1;
        p1 = s;
    }
    s1 = int16_t(p1);
    s2 = int16_t(p2);
}

void spu_voice_key_on(uint32_t v, uint16_t start, uint16_t repeat) {
    SpuVoice& vo = spu.voices[v];
    vo.replace_slot = vo.pending_slot;
    std::memset(reinterpret_cast<uint8_t*>(&vo) + offsetof(SpuVoice, pending_slot), 0,
                sizeof(SpuVoice) - offsetof(SpuVoice, pending_slot));
    vo.active = 1;
    vo.cur_addr = (uint32_t(start) * 8) & ~15u;
    vo.loop_addr = (uint32_t(repeat) * 8) & ~15u;
    vo.index = 28;
    ++spu.key_on_count;
    if (v < SPU_HW_VOICES) spu.endx &= ~(1u << v);
    spu_event_log(SPU_EV_KEYON, v, vo.cur_addr);
}

void spu_voice_batch_prepare(uint32_t v, SpuVoiceBatch& b) {
    const uint16_t* r = spu_voice_regs(v);
    const uint16_t adsr1 = r[SPU_V_ADSR1], adsr2 = r[SPU_V_ADSR2];
    b.pitch = spu_pitch_step(r[SPU_V_PITCH]);
    if (v < SPU_HW_VOICES) {
        const uint32_t non = spu.regs[SPU_R_NON_LO] | uint32_t(spu.regs[SPU_R_NON_HI]) << 16;
        const uint32_t eon = spu.regs[SPU_R_EON_LO] | uint32_t(spu.regs[SPU_R_EON_HI]) << 16;
        b.noise = (non >> v) & 1;
        b.reverb = (eon >> v) & 1;
    } else {
        b.noise = spu.replace_flags[v - SPU_HW_VOICES] & 1;
        b.reverb = (spu.replace_flags[v - SPU_HW_VOICES] >> 1) & 1;
    }
    b.attack = spu_rate_make((adsr1 >> 8) & 0x7F, false, adsr1 & 0x8000, 127);
    b.decay = spu_rate_make(((adsr1 >> 4) & 0x0F) * 4, true, true, NO_TOP_RATE);
    b.sustain = spu_rate_make((adsr2 >> 6) & 0x7F, adsr2 & 0x4000, adsr2 & 0x8000, 127);
    b.release = spu_rate_make((adsr2 & 0x1F) * 4, true, adsr2 & 0x20, 124);
    b.sustain_level = ((adsr1 & 0x0F) + 1u) * 0x800u;
}

namespace {

// One sample of voice v: block fetch, interpolation (or the noise level), envelope and pitch.
// The hot fields travel in the caller's locals and go back to the record around a block fetch.
struct VoiceRegs {
    int32_t index;
    uint32_t counter;
    int32_t level, env_counter, active;
    uint8_t phase;
};

inline __attribute__((always_inline)) int32_t voice_sample(uint32_t v, SpuVoice& vo, VoiceRegs& w,
                                                           const SpuVoiceBatch& b, uint16_t noise_level) {
    if (w.index > 27) {
        vo.index = w.index;
        vo.env_level = int16_t(w.level);
        vo.env_counter = w.env_counter;
        vo.env_phase = w.phase;
        fetch_block(v, vo);
        w.index = vo.index;
        w.level = vo.env_level;
        w.env_counter = vo.env_counter;
        w.phase = vo.env_phase;
    }
    const int32_t sample = b.noise ? int32_t(int16_t(noise_level)) : interpolate(vo, w.index, (w.counter >> 4) & 0xFF);
    const int32_t out = spu_clamp16((sample * w.level) >> 15);

    envelope_tick(w.level, w.phase, w.env_counter, w.active, b);

    // The step never moves past the block end; what is left carries into the next block.
    const uint32_t c = w.counter + b.pitch;
    uint32_t whole = c >> 12;
    const uint32_t room = uint32_t(28 - w.index);
    if (whole > room) whole = room;
    w.counter = c - (whole << 12);
    w.index += int32_t(whole);
    return out;
}

inline VoiceRegs voice_regs_load(const SpuVoice& vo) {
    return {vo.index, vo.counter, vo.env_level, vo.env_counter, vo.active, vo.env_phase};
}

inline void voice_regs_store(SpuVoice& vo, const VoiceRegs& w) {
    vo.index = w.index;
    vo.counter = w.counter;
    vo.env_level = int16_t(w.level);
    vo.env_counter = w.env_counter;
    vo.active = w.active;
    vo.env_phase = w.phase;
}

}  // namespace

int32_t spu_voice_step(uint32_t v, const SpuVoiceBatch& b) {
    SpuVoice& vo = spu.voices[v];
    VoiceRegs w = voice_regs_load(vo);
    const int32_t out = voice_sample(v, vo, w, b, spu.noise_level);
    voice_regs_store(vo, w);
    return out;
}

uint32_t spu_voice_run(uint32_t v, const SpuVoiceBatch& b, const uint16_t* noise, uint32_t n, int32_t* out) {
    SpuVoice& vo = spu.voices[v];
    SpuEventHold* hold = spu_event_hold;
    VoiceRegs w = voice_regs_load(vo);
    uint32_t f = 0;
    while (f < n) {
        if (hold != nullptr) hold->frame = f;
        out[f] = voice_sample(v, vo, w, b, noise[f]);
        ++f;
        if (!w.active) break;
    }
    voice_regs_store(vo, w);
    return f;
}

SpuEventHold* spu_event_hold = nullptr;

void spu_noise_step() {
    const uint16_t cnt = spu.regs[SPU_R_CTRL];
    const uint32_t shift = (cnt >> 10) & 0x0F;
    int64_t timer = int64_t(spu.noise_timer) - (4 + ((cnt >> 8) & 3));
    if (timer < 0) {
        const uint16_t l = spu.noise_level;
        const uint16_t bit = ((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10) ^ 1) & 1;
        spu.noise_level = uint16_t((l << 1) | bit);
        timer += 0x20000 >> shift;
        if (timer < 0) timer += 0x20000 >> shift;
    }
    spu.noise_timer = int32_t(timer);
}
