// SPU voices against a model written from the console's documented voice path: ADPCM blocks
// uploaded through the FIFO and DMA, key-on, Gaussian interpolation, ADSR, volume sweeps,
// noise and the main volume, compared frame by frame with what spu_run_to_now makes.
#include "runtime/devices/spu_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "runtime/cdrom/hash.h"
#include "runtime/devices/spu_mix.h"
#include "spu_testlib.h"

namespace {

// ---- The model -------------------------------------------------------------------------------

int clamp16(int x) { return std::clamp(x, -32768, 32767); }

// The documented block decoding: each nibble shifted, plus the filter's prediction from the last
// two samples, clamped to 16 bits.
void model_decode(const uint8_t* b, int16_t* out, int& p1, int& p2) {
    static const int k0[] = {0, 60, 115, 98, 122}, k1[] = {0, 0, -52, -55, -60};
    const int filt = b[0] >= 0x50 ? 0 : b[0] >> 4;
    const int shift = std::min(12, b[0] & 15);
    for (int i = 0; i < 28; ++i) {
        int nib = (b[2 + i / 2] >> ((i % 2) * 4)) & 15;
        if (nib >= 8) nib -= 16;
        const int s = clamp16(((nib << 12) >> shift) + ((k0[filt] * p1 + k1[filt] * p2 + 32) >> 6));
        out[i] = int16_t(s);
        p2 = p1;
        p1 = s;
    }
}

// The documented envelope step: a step value and a counter increase from shift and step bits,
// slowed at high levels in exponential increase, scaled by the level in exponential decrease.
bool envelope_tick(int& level, int& counter, int shift, int stepv, bool decr, bool expo, bool never) {
    int step = 7 - stepv;
    if (decr) step = ~step;
    step *= 1 << std::max(0, 11 - shift);
    int inc = 0x8000 >> std::min(31, std::max(0, shift - 11));
    if (expo && !decr && level >= 0x6000) {
        if (shift < 10) {
            step /= 4;
        } else if (shift >= 11) {
            inc /= 4;
        } else {
            step /= 2;
            inc /= 2;
        }
    } else if (expo && decr) {
        step = (step * level) >> 15;
    }
    if (!never) inc = std::max(inc, 1);
    counter += inc;
    if ((counter & 0x8000) == 0) return false;
    counter = 0;
    level += step;
    return true;
}

void sweep_tick(uint16_t reg, int& level, int& counter) {
    if (!(reg & 0x8000)) return;
    const int shift = (reg >> 2) & 0x1F, stepv = reg & 3;
    const bool neg = reg & 0x1000;
    int l = neg ? -level : level;
    // A sweep that does not step does not saturate either.
    if (!envelope_tick(l, counter, shift, stepv, reg & 0x2000, reg & 0x4000, (reg & 0x7F) == 0x7F)) return;
    l = std::clamp(l, 0, 0x7FFF);
    level = neg ? -l : l;
}

int volume_now(uint16_t reg, int sweep_level) { return (reg & 0x8000) ? sweep_level : int16_t(uint16_t(reg << 1)); }

struct ModelVoice {
    uint16_t reg[8] = {};
    bool on = false, noise = false;
    uint32_t addr = 0, loop = 0;
    int16_t cur[28] = {}, prev[3] = {};
    int pos = 28;
    uint32_t frac = 0;
    int p1 = 0, p2 = 0;
    uint8_t flags = 0;
    int env = 0, env_counter = 0, env_phase = 0;
    int vol[2] = {}, vol_counter[2] = {};
};

struct Model {
    const uint8_t* ram;
    ModelVoice v[24];
    uint16_t main_reg[2] = {};
    int main_level[2] = {}, main_counter[2] = {};
    uint16_t cnt = 0;
    uint16_t noise = 0;
    int noise_timer = 0;
    uint32_t endx = 0;

    void load_block(int n) {
        ModelVoice& m = v[n];
        if (m.flags & 1) {   // the block just played carried loop-end
            m.addr = m.loop;
            if (!(m.flags & 2)) {
                m.env_phase = 3;
                m.env = 0;
                m.env_counter = 0;
            }
        }
        const uint8_t* b = ram + m.addr;
        std::copy(m.cur + 25, m.cur + 28, m.prev);
        model_decode(b, m.cur, m.p1, m.p2);
        if (b[1] & 4) m.loop = m.addr;
        m.flags = b[1];
        if (b[1] & 1) endx |= 1u << n;
        m.addr = (m.addr + 16) & 0x7FFFF;
        m.pos = 0;
    }

    int at(const ModelVoice& m, int i) const { return i < 0 ? m.prev[i + 3] : m.cur[i]; }

    void envelope(ModelVoice& m) {
        const uint16_t a1 = m.reg[4], a2 = m.reg[5];
        if (m.env_phase == 0) {
            if (m.env == 0x7FFF) {
                m.env_phase = 1;
            } else {
                envelope_tick(m.env, m.env_counter, (a1 >> 10) & 31, (a1 >> 8) & 3, false, a1 & 0x8000,
                              ((a1 >> 8) & 0x7F) == 0x7F);
                m.env = std::min(m.env, 0x7FFF);
                return;
            }
        }
        if (m.env_phase == 1) {
            envelope_tick(m.env, m.env_counter, (a1 >> 4) & 15, 0, true, true, false);
            m.env = std::max(m.env, 0);
            if (m.env < ((a1 & 15) + 1) * 0x800) m.env_phase = 2;
        } else if (m.env_phase == 2) {
            const bool decr = a2 & 0x4000;
            envelope_tick(m.env, m.env_counter, (a2 >> 8) & 31, (a2 >> 6) & 3, decr, a2 & 0x8000,
                          ((a2 >> 6) & 0x7F) == 0x7F);
            m.env = decr ? std::max(m.env, 0) : std::min(m.env, 0x7FFF);
        } else {
            envelope_tick(m.env, m.env_counter, a2 & 31, 0, true, a2 & 0x20, (a2 & 31) == 31);
            m.env = std::max(m.env, 0);
            if (m.env == 0) m.on = false;
        }
    }

    int voice_sample(int n) {
        ModelVoice& m = v[n];
        if (m.pos >= 28) load_block(n);
        int s;
        if (m.noise) {
            s = int16_t(noise);
        } else {
            const int i = (m.frac >> 4) & 0xFF;
            const int16_t* g = spu_gauss_table;
            s = (g[0xFF - i] * at(m, m.pos - 3) + g[0x1FF - i] * at(m, m.pos - 2) +
                 g[0x100 + i] * at(m, m.pos - 1) + g[i] * at(m, m.pos)) >> 15;
        }
        const int out = clamp16((s * m.env) >> 15);
        envelope(m);
        // The hardware clips pitch steps above 0x4000 to 0x4000.
        m.frac += std::min<uint32_t>(m.reg[2], 0x4000);
        while (m.frac >= 0x1000 && m.pos < 28) {
            m.frac -= 0x1000;
            ++m.pos;
        }
        return out;
    }

    void noise_tick() {
        noise_timer -= 4 + ((cnt >> 8) & 3);
        const int parity = ((noise >> 15) ^ (noise >> 12) ^ (noise >> 11) ^ (noise >> 10) ^ 1) & 1;
        if (noise_timer < 0) {
            noise = uint16_t(noise * 2 + parity);
            noise_timer += 0x20000 >> ((cnt >> 10) & 15);
            if (noise_timer < 0) noise_timer += 0x20000 >> ((cnt >> 10) & 15);
        }
    }

    void key_on(int n) {
        ModelVoice& m = v[n];
        uint16_t regs[8];
        std::copy(m.reg, m.reg + 8, regs);
        const bool nz = m.noise;
        const int vol[2] = {m.vol[0], m.vol[1]}, vc[2] = {m.vol_counter[0], m.vol_counter[1]};
        m = ModelVoice{};
        std::copy(regs, regs + 8, m.reg);
        m.noise = nz;
        m.vol[0] = vol[0];
        m.vol[1] = vol[1];
        m.vol_counter[0] = vc[0];
        m.vol_counter[1] = vc[1];
        m.on = true;
        m.addr = (m.reg[3] * 8u) & ~15u;
        m.loop = (m.reg[7] * 8u) & ~15u;
        endx &= ~(1u << n);
    }

    void key_off(int n) {
        if (!v[n].on) return;
        v[n].env_phase = 3;
        v[n].env_counter = 0;
    }

    void set_volume(int n, int side, uint16_t value) {
        v[n].reg[side] = value;
        if (!(value & 0x8000)) v[n].vol[side] = int16_t(uint16_t(value << 1));
        v[n].vol_counter[side] = 0;
    }

    void set_main(int side, uint16_t value) {
        main_reg[side] = value;
        if (!(value & 0x8000)) main_level[side] = int16_t(uint16_t(value << 1));
        main_counter[side] = 0;
    }

    AudioFrame frame() {
        const int ml = volume_now(main_reg[0], main_level[0]), mr = volume_now(main_reg[1], main_level[1]);
        sweep_tick(main_reg[0], main_level[0], main_counter[0]);
        sweep_tick(main_reg[1], main_level[1], main_counter[1]);
        int l = 0, r = 0;
        const bool any = std::any_of(std::begin(v), std::end(v), [](const ModelVoice& m) { return m.on; });
        if (any) {
            for (ModelVoice& m : v) {
                sweep_tick(m.reg[0], m.vol[0], m.vol_counter[0]);
                sweep_tick(m.reg[1], m.vol[1], m.vol_counter[1]);
            }
            for (int n = 0; n < 24; ++n) {
                if (!v[n].on) continue;
                const int e = voice_sample(n);
                l += (volume_now(v[n].reg[0], v[n].vol[0]) * e) >> 15;
                r += (volume_now(v[n].reg[1], v[n].vol[1]) * e) >> 15;
            }
        }
        noise_tick();
        l = std::min((clamp16(l) * ml) >> 15, 0x7FFF);
        r = std::min((clamp16(r) * mr) >> 15, 0x7FFF);
        return {int16_t(l), int16_t(r)};
    }
};

// ---- Test scenario ---------------------------------------------------------------------------

// A 28-nibble pattern that sweeps the whole signed range.
void pattern(int8_t out[28], int seed) {
    for (int i = 0; i < 28; ++i) out[i] = int8_t(((i * 5 + seed * 3) % 16) - 8);
}

std::vector<uint8_t> block(uint8_t header, uint8_t flags, int seed) {
    int8_t n[28];
    pattern(n, seed);
    return adpcm_block(header, flags, n);
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct VoiceSetup {
    int voice;
    uint16_t vol_l, vol_r, pitch, start, adsr1, adsr2, repeat;
};

TEST(SpuVoiceModel, GaussianTableIsTheConsoleTable) {
    // CRC-32 of the 512 little-endian entries as published, and the table's own structure.
    EXPECT_EQ(crc32(spu_gauss_table, sizeof(spu_gauss_table)), 0xFBE0ED91u);
    EXPECT_EQ(spu_gauss_table[0], -1);
    EXPECT_EQ(spu_gauss_table[511], 22963);
    for (int i = 0; i < 256; ++i) {
        const int sum = spu_gauss_table[i] + spu_gauss_table[255 - i] + spu_gauss_table[256 + i] +
                        spu_gauss_table[511 - i];
        EXPECT_GE(sum, 0x7F7F) << i;
        EXPECT_LE(sum, 0x7F81) << i;
    }
}

TEST(SpuVoiceModel, UploadedVoicesMatchTheModelFrameByFrame) {
    spu_test_reset();
    // Sample A (FIFO): three blocks, loop start on the first, end+repeat on the last.
    const auto a = concat({block(0x00, 0x04, 1), block(0x14, 0x00, 2), block(0x28, 0x03, 3)});
    // Sample B (FIFO): one-shot of two blocks; the second carries end without repeat.
    const auto b = concat({block(0x32, 0x00, 4), block(0x4C, 0x01, 5)});
    // Sample C (DMA): header 0x5F (filter 0, shift 12) and 0x3D (filter 3, shift 12), looping to
    // the repeat register.
    const auto c = concat({block(0x5F, 0x00, 6), block(0x3D, 0x03, 7), block(0x11, 0x00, 8)});
    upload_fifo(0x1000, a);
    upload_fifo(0x1100, b);
    upload_dma(0x1200, c);

    Model m;
    m.ram = spu_ram();
    const VoiceSetup voices[] = {
        // voice, vol L, vol R, pitch, start, ADSR1, ADSR2, repeat
        {0, 0x3FFF, 0x2000, 0x1000, 0x1000 / 8, 0x2048, 0x5140 | 0x0A, 0},   // linear attack, exp sustain down
        {1, 0x1000, 0x3000, 0x0800, 0x1000 / 8, 0xB0F3, 0x9F80 | 0x25, 0},   // exp attack, exp release
        {2, 0x2800, 0x2800, 0x2345, 0x1100 / 8, 0x0000, 0x1040 | 0x04, 0},   // fast attack, sustain up
        {3, 0x3000, 0x1000, 0x3FFF, 0x1200 / 8, 0x1A5F, 0xDFFF, 0x1210 / 8},  // sustain rate 127 holds
        {4, 0x2000, 0x3FFF, 0xFFFF, 0x1200 / 8, 0x0F8F, 0x8300, 0x1210 / 8},  // above 0x4000: highest rate
        {5, 0x0800, 0x0800, 0x1000, 0x1000 / 8, 0x0000, 0x0000, 0},          // noise voice
        {6, 0x3FFF, 0x3FFF, 0x0000, 0x1100 / 8, 0x0000, 0x0000, 0},          // pitch 0 holds
        {9, 0x1800, 0x2400, 0x1800, 0x1100 / 8, 0x7F0C, 0x4FC0, 0},          // slowest attack rate
    };
    for (const VoiceSetup& s : voices) {
        const uint16_t r[8] = {s.vol_l, s.vol_r, s.pitch, s.start, s.adsr1, s.adsr2, 0, s.repeat};
        for (int i = 0; i < 8; ++i) {
            if (i == 6) continue;
            spu_voice_w(s.voice, i, r[i]);
            if (i < 2) m.set_volume(s.voice, i, r[i]); else m.v[s.voice].reg[i] = r[i];
        }
    }
    // Sweeps: voice 1 left linear increase, right exponential decrease; voice 3 negative phase.
    const struct { int voice, side; uint16_t value; } sweeps[] = {
        {1, 0, 0x8000 | 0x14}, {1, 1, 0x8000 | 0x4000 | 0x2000 | 0x0D}, {3, 0, 0x8000 | 0x1000 | 0x0F},
        {9, 1, 0x8000 | 0x4000 | 0x22},
    };
    for (const auto& s : sweeps) {
        spu_voice_w(s.voice, s.side, s.value);
        m.set_volume(s.voice, s.side, s.value);
    }
    spu_w(0x194, 1u << 5);   // NON: voice 5 plays noise
    m.v[5].noise = true;
    spu_w(0x180, 0x3FFF);
    m.set_main(0, 0x3FFF);
    spu_w(0x182, 0x1000);
    m.set_main(1, 0x1000);
    spu_w(0x182, 0x8000 | 0x21);   // main right: linear increase from 0x2000
    m.set_main(1, 0x8000 | 0x21);
    const uint16_t cnt = 0x8000 | (5 << 10) | (2 << 8);   // enabled, noise shift 5 step 2
    spu_w(0x1AA, cnt);
    m.cnt = cnt;
    spu_output_reset();

    // Time moves on by whole samples from here; register changes land on sample boundaries.
    spu_test_advance_frames(3);
    for (int f = 0; f < 3; ++f) m.frame();
    spu_output_reset();
    spu_key_on(0x27F);
    for (const VoiceSetup& s : voices) m.key_on(s.voice);

    std::vector<AudioFrame> expect;
    auto run = [&](uint32_t frames) {
        for (uint32_t f = 0; f < frames; ++f) expect.push_back(m.frame());
        spu_test_advance_frames(frames);
    };
    run(100);
    run(1);
    run(299);
    spu_key_off(0x3);
    m.key_off(0);
    m.key_off(1);
    run(2500);   // more than one batch
    run(5000);

    std::vector<AudioFrame> got;
    while (spu_output_queued() > 0) {
        std::vector<AudioFrame> chunk = spu_pull_all();
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(got.size(), expect.size());
    int nonzero = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].left, expect[i].left) << "frame " << i;
        ASSERT_EQ(got[i].right, expect[i].right) << "frame " << i;
        nonzero += got[i].left != 0;
    }
    EXPECT_GT(nonzero, 7000);
    // The one-shot voice 2 ended and its ENDX bit stayed set; looping voices set theirs too.
    EXPECT_EQ(spu_r(0x19C) & (1u << 2), 1u << 2);
    EXPECT_EQ(spu_r(0x19C), m.endx & 0xFFFF);
    EXPECT_EQ(spu_r(0x19E), m.endx >> 16);
    for (int n = 0; n < 24; ++n) {
        EXPECT_EQ(spu.voices[n].active != 0, m.v[n].on) << "voice " << n;
        EXPECT_EQ(spu.voices[n].env_level, m.v[n].env) << "voice " << n;
    }
}

// ---- Focused rules ---------------------------------------------------------------------------

TEST(SpuVoice, AdpcmHeaderNibbles) {
    struct Case { uint8_t header; int8_t nibble; int16_t s1, s2; int16_t expect0; };
    const Case cases[] = {
        {0x00, 7, 0, 0, 0x7000},          // shift 0: nibble << 12
        {0x0C, -8, 0, 0, -8},             // shift 12
        {0x0F, 5, 0, 0, 5},               // shifts 13..15 act as 12
        {0x5F, 5, 1000, 1000, 5},         // header 0x5F: filter 0 (values 5..15 act as 0), shift 12
        {0x1C, 0, 6400, 0, 6000},         // filter 1: 60/64 of the last sample
        {0x2C, 0, 6400, 6400, 6300},      // filter 2: (115 s1 - 52 s2 + 32) >> 6
        {0x3C, 0, -640, 640, -1530},      // filter 3: (98 s1 - 55 s2 + 32) >> 6
        {0x4C, 0, 640, -640, 1820},       // filter 4: (122 s1 + 60 s2 + 32) >> 6
        {0x10, 7, 32767, 0, 32767},       // clamped to 16 bits
    };
    for (const Case& c : cases) {
        const auto b = adpcm_block_fill(c.header, 0, c.nibble);
        int16_t out[28], s1 = c.s1, s2 = c.s2;
        spu_adpcm_decode(b.data(), out, s1, s2);
        EXPECT_EQ(out[0], c.expect0) << "header " << std::hex << int(c.header);
        EXPECT_EQ(s1, out[27]);
        EXPECT_EQ(s2, out[26]);
    }
}

// Random blocks of every header, from quiet and from full-scale history, against the model:
// clamping anywhere in a block (the decoder runs unclamped until a sample leaves the range).
TEST(SpuVoice, AdpcmBlocksMatchTheModel) {
    uint32_t seed = 0x2545F491;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    int clamped = 0;
    for (int header = 0; header < 256; ++header) {
        for (int trial = 0; trial < 24; ++trial) {
            uint8_t b[16] = {uint8_t(header), 0};
            for (int i = 2; i < 16; ++i) b[i] = uint8_t(next() >> 24);
            const int16_t h1 = trial % 3 == 0 ? int16_t(32767) : trial % 3 == 1 ? int16_t(-32768) : int16_t(next() >> 16);
            const int16_t h2 = int16_t(next() >> 16);
            int16_t out[28], s1 = h1, s2 = h2;
            spu_adpcm_decode(b, out, s1, s2);
            int16_t want[28];
            int p1 = h1, p2 = h2;
            model_decode(b, want, p1, p2);
            ASSERT_TRUE(std::equal(out, out + 28, want)) << "header " << header << " trial " << trial;
            EXPECT_EQ(s1, p1);
            EXPECT_EQ(s2, p2);
            clamped += int(std::count(want, want + 28, int16_t(32767)) + std::count(want, want + 28, int16_t(-32768)));
        }
    }
    EXPECT_GT(clamped, 100);   // the clamped path was taken
}

TEST(SpuVoice, RateRuleStepsAndTheRateThatNeverSteps) {
    struct Case { uint32_t rate; bool decrease, exponential; uint32_t top; int32_t level; int samples, expect; };
    const Case cases[] = {
        {0, false, false, 127, 0, 1, 7 << 11},          // fastest linear increase: a step every sample
        {43, false, false, 127, 0, 1, 4 << 1},          // step bits 3, shift 10
        {48, false, false, 127, 0, 1, 0},               // shift 12: counter 0x4000 per sample
        {48, false, false, 127, 0, 2, 7},
        {127, false, false, 127, 1000, 100000, 1000},   // the highest 7-bit rate never steps
        {124, true, false, 124, 1000, 100000, 1000},    // the highest release rate never steps
        {124, true, false, 127, 1000, 0x8000, 1000 - 8},// elsewhere 124 steps once per 0x8000 samples
        {0, true, true, 127, 0x4000, 1, 0x4000 - 0x2000},   // exponential decrease: level x step >> 15
        {0, false, true, 127, 0x6000, 1, 0x6000 + (7 << 11) / 4},   // exp increase above 0x6000
        {40, false, true, 127, 0x6000, 2, 0x6000 + (7 << 1) / 2},   // shift 10: half step, half rate
        {44, false, true, 127, 0x6000, 4, 0x6000 + 7},              // shift 11: quarter rate
    };
    for (const Case& c : cases) {
        const SpuRate r = spu_rate_make(c.rate, c.decrease, c.exponential, c.top);
        int32_t counter = 0, level = c.level;
        for (int i = 0; i < c.samples; ++i) spu_rate_tick(r, counter, level);
        EXPECT_EQ(level, c.expect) << "rate " << c.rate << " samples " << c.samples;
    }
}

TEST(SpuVoice, SweepRate127NeverChangesTheLevel) {
    for (uint16_t mode : {0x807Fu, 0xA07Fu, 0xC07Fu, 0xE07Fu, 0x907Fu}) {
        SpuSweep s{1234, 0};
        for (int i = 0; i < 200000; ++i) spu_volume_sweep(mode, s);
        EXPECT_EQ(s.level, 1234) << std::hex << mode;
    }
    SpuSweep up{0x7000, 0};
    for (int i = 0; i < 100; ++i) spu_volume_sweep(0x8000, up);   // linear increase stops at 0x7FFF
    EXPECT_EQ(up.level, 0x7FFF);
    SpuSweep neg{-0x1000, 0};
    for (int i = 0; i < 10; ++i) spu_volume_sweep(0x9000 | 0x2000, neg);   // negative phase, decrease
    EXPECT_EQ(neg.level, 0);
    SpuSweep inv{0x1000, 0};
    spu_volume_sweep(0x9000, inv);   // seen through the phase bit: -0x1000 + 0x3800, negated back
    EXPECT_EQ(inv.level, -0x2800);
}

// Pitch: the source position after n output samples, read back from the voice record.
TEST(SpuVoice, PitchSteps) {
    struct Case { uint16_t pitch; uint32_t samples; int32_t index; uint32_t counter; };
    const Case cases[] = {
        {0x0000, 20, 0, 0},        // never advances
        {0x1000, 20, 20, 0},       // one source sample per output sample
        {0x0800, 20, 10, 0},
        {0x3FFF, 5, 19, 0xFFB},    // almost four
        {0x4000, 5, 20, 0},        // the highest rate: four per sample (the register is clipped)
        {0xFFFF, 5, 20, 0},
    };
    for (const Case& c : cases) {
        spu_test_reset();
        upload_fifo(0x2000, concat({adpcm_block_fill(0, 0, 1), adpcm_block_fill(0, 0, 1), adpcm_block_fill(0, 3, 1)}));
        spu_voice_w(0, 2, c.pitch);
        spu_voice_w(0, 3, 0x2000 / 8);
        spu_w(0x1AA, 0x8000);
        spu_key_on(1);
        spu_test_advance_frames(c.samples);
        EXPECT_EQ(spu.voices[0].index, c.index) << std::hex << c.pitch;
        EXPECT_EQ(spu.voices[0].counter, c.counter) << std::hex << c.pitch;
        EXPECT_EQ(spu.voices[0].cur_addr, 0x2010u) << std::hex << c.pitch;
    }
}

TEST(SpuVoice, PitchCarriesOverTheBlockEnd) {
    spu_test_reset();
    upload_fifo(0x2000, concat({adpcm_block_fill(0, 0, 1), adpcm_block_fill(0, 3, 1)}));
    spu_voice_w(0, 2, 0x3000);
    spu_voice_w(0, 3, 0x2000 / 8);
    spu_w(0x1AA, 0x8000);
    spu_key_on(1);
    spu_test_advance_frames(10);   // 30 source samples wanted, the block holds 28
    EXPECT_EQ(spu.voices[0].index, 28);
    EXPECT_EQ(spu.voices[0].counter, 0x2000u);   // two whole steps wait for the next block
    spu_test_advance_frames(1);
    EXPECT_EQ(spu.voices[0].index, 5);            // 2 carried + 3 this sample
    EXPECT_EQ(spu.voices[0].cur_addr, 0x2020u);
}

}  // namespace
