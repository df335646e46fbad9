// The SPU's device record (register shadow, 48 voices, sweeps, transfer and IRQ state, reverb and
// capture state) shared by the SPU's files, and the per-sample machinery of the voices: ADPCM
// block decoding, Gaussian interpolation, the envelope and volume-sweep rate rule, the noise
// generator and the IRQ address watch.
#pragma once
#include <cstdint>

#include "runtime/devices/spu.h"

constexpr uint32_t SPU_HW_VOICES = 24;
constexpr uint32_t SPU_ALL_VOICES = 48;   // 24..47: the replacement voices
constexpr uint32_t SPU_REPLACE_SLOTS = 32;   // slot 0 = sound RAM, 1..31 samples

// Register shadow indices (halfwords from 0x1F801C00).
enum : uint32_t {
    SPU_R_MAIN_L = 0xC0, SPU_R_MAIN_R = 0xC1, SPU_R_VLOUT = 0xC2, SPU_R_VROUT = 0xC3,
    SPU_R_KON_LO = 0xC4, SPU_R_KON_HI = 0xC5, SPU_R_KOFF_LO = 0xC6, SPU_R_KOFF_HI = 0xC7,
    SPU_R_PMON_LO = 0xC8, SPU_R_PMON_HI = 0xC9, SPU_R_NON_LO = 0xCA, SPU_R_NON_HI = 0xCB,
    SPU_R_EON_LO = 0xCC, SPU_R_EON_HI = 0xCD, SPU_R_ENDX_LO = 0xCE, SPU_R_ENDX_HI = 0xCF,
    SPU_R_MBASE = 0xD1, SPU_R_IRQ_ADDR = 0xD2, SPU_R_XFER_ADDR = 0xD3, SPU_R_XFER_FIFO = 0xD4,
    SPU_R_CTRL = 0xD5, SPU_R_STAT = 0xD7, SPU_R_CD_VOL_L = 0xD8, SPU_R_CD_VOL_R = 0xD9,
    SPU_R_CUR_MAIN_L = 0xDC, SPU_R_CUR_MAIN_R = 0xDD, SPU_R_REVERB = 0xE0,
};
// Offsets in a voice register block (halfwords).
enum : uint32_t {
    SPU_V_VOL_L = 0, SPU_V_VOL_R = 1, SPU_V_PITCH = 2, SPU_V_START = 3, SPU_V_ADSR1 = 4,
    SPU_V_ADSR2 = 5, SPU_V_ENV = 6, SPU_V_REPEAT = 7,
};
// SPUCNT bits.
enum : uint16_t {
    SPU_CNT_CD_ENABLE = 1u << 0, SPU_CNT_CD_REVERB = 1u << 2, SPU_CNT_IRQ_ENABLE = 1u << 6,
    SPU_CNT_REVERB_ENABLE = 1u << 7, SPU_CNT_ENABLE = 1u << 15,
};
enum : uint8_t { SPU_ENV_ATTACK = 0, SPU_ENV_DECAY = 1, SPU_ENV_SUSTAIN = 2, SPU_ENV_RELEASE = 3 };
enum : uint8_t { SPU_BLOCK_END = 1, SPU_BLOCK_REPEAT = 2, SPU_BLOCK_LOOP_START = 4 };

struct SpuVoice {
    int32_t active;           // nonzero while the voice plays
    uint32_t cur_addr;        // byte address of the next block
    uint32_t loop_addr;       // byte address
    uint32_t replace_slot;    // replacement sample slot read from; 0 = sound RAM
    uint32_t pending_slot;    // slot bound for the next key-on
    int16_t samples[28];      // the decoded current block
    int16_t history[3];       // the last three samples of the previous block
    int32_t index;            // 0..28, the current sample; 28 = a new block is needed
    uint32_t counter;         // pitch accumulator, 12 fractional bits
    int16_t s1, s2;           // ADPCM prediction history
    uint8_t block_flags;      // flag byte of the current block
    int16_t env_level;        // 0..0x7FFF
    int32_t env_counter;
    uint8_t env_phase;
};

struct SpuSweep {
    int16_t level;
    int32_t counter;
};

struct Spu {
    uint16_t regs[256];                 // halfwords last written to 0x1F801C00..0x1F801DFF
    SpuVoice voices[SPU_ALL_VOICES];
    SpuSweep voice_sweep[SPU_ALL_VOICES][2];
    SpuSweep main_sweep[2];
    uint32_t transfer_addr;             // bytes
    uint32_t key_on_count;
    uint32_t endx;                      // bits 0..23
    uint32_t last_kon, last_koff;
    uint8_t irq_flag;
    uint16_t noise_level;
    int32_t noise_timer;
    uint8_t replace_in_use;
    uint16_t replace_regs[SPU_HW_VOICES][8];   // laid out like a voice register block
    uint8_t replace_flags[SPU_HW_VOICES];      // bit 0 noise, bit 1 reverb
    uint32_t reverb_addr;               // current reverb address, bytes
    uint8_t reverb_phase;               // half-rate toggle: the reverb runs when set
    int32_t reverb_prev_in[2];
    int32_t reverb_last_out[2];
    uint32_t capture_pos;               // 0..0x3FE, step 2
};

struct SpuReplaceSample {
    uint8_t* data;   // owned copy
    uint32_t length;
};

extern Spu spu;
extern uint8_t spu_sound_ram[SPU_RAM_SIZE];
extern SpuReplaceSample spu_replace_samples[SPU_REPLACE_SLOTS];
extern const int16_t spu_gauss_table[512];

// The register block of voice v (the shadow for 0..23, the replacement block for 24..47).
inline uint16_t* spu_voice_regs(uint32_t v) {
    return v < SPU_HW_VOICES ? &spu.regs[v * 8] : spu.replace_regs[v - SPU_HW_VOICES];
}
// A volume register's current level: the sweep level in sweep mode, else register x 2.
inline int16_t spu_volume_current(uint16_t reg, const SpuSweep& s) {
    return (reg & 0x8000) ? s.level : int16_t(uint16_t(reg << 1));
}
inline int32_t spu_clamp16(int32_t x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }
inline int32_t spu_mul15(int32_t x, int32_t g) { return int32_t((int64_t(x) * g) >> 15); }

// IRQ address watch over bytes first..last of sound RAM. Inline fast exit while the IRQ cannot
// fire (disabled, or the flag already set); the slow part checks the 8-byte units.
void spu_irq_watch_slow(uint32_t first, uint32_t last);
inline void spu_irq_watch(uint32_t first, uint32_t last) {
    if ((spu.regs[SPU_R_CTRL] & SPU_CNT_IRQ_ENABLE) && !spu.irq_flag) spu_irq_watch_slow(first, last);
}

// Appends an SPU event; voice fields come from voice v's register block (v = 0xFF: none).
void spu_event_log(uint8_t kind, uint32_t v, uint32_t addr);
void spu_event_ring_ensure();   // allocates the ring outside hot loops

// Rate rule shared by envelopes and sweeps, decided once per batch.
struct SpuRate {
    int32_t step;       // signed step before exponential adjustment
    uint32_t inc;       // counter increase
    uint8_t rate;
    uint8_t decrease;
    uint8_t exponential;
    uint8_t top;        // the highest rate of its field: never steps
};
SpuRate spu_rate_make(uint32_t rate, bool decrease, bool exponential, uint32_t top_rate);
// One sample of the rate rule: the counter grows by its increase and, when bit 15 becomes set,
// resets and the step is added to level (unclamped). Returns whether a step was applied.
inline bool spu_rate_tick(const SpuRate& r, int32_t& counter, int32_t& level) {
    int32_t step = r.step;
    uint32_t inc = r.inc;
    if (r.exponential) {
        if (r.decrease) {
            step = (level * step) >> 15;
        } else if (level >= 0x6000) {
            if (r.rate <= 39) {
                step >>= 2;
            } else if (r.rate <= 43) {
                step >>= 1;
                inc = 0x4000;
            } else {
                inc >>= 2;
                if (inc == 0) inc = r.top ? 0 : 1;
            }
        }
    }
    counter = int32_t(uint32_t(counter) + inc);
    if ((counter & 0x8000) == 0) return false;
    counter = 0;
    level += step;
    return true;
}

// One sample of a volume register's sweep (a register not in sweep mode is left alone). The level
// is clamped only when a step applies, so the rate that never steps never changes it.
void spu_volume_sweep(uint16_t reg, SpuSweep& s);
// The same with the rate decided once per batch: spu_sweep_rate of the register, and its phase
// bit (0x1000).
SpuRate spu_sweep_rate(uint16_t reg);
inline void spu_sweep_step(const SpuRate& r, bool negative, SpuSweep& s) {
    int32_t level = negative ? -int32_t(s.level) : int32_t(s.level);
    if (!spu_rate_tick(r, s.counter, level)) return;
    if (level < 0) level = 0;
    if (level > 0x7FFF) level = 0x7FFF;
    s.level = int16_t(negative ? -level : level);
}

// Pitch step per sample: the register's step, with values of 0x4000 and above playing at the
// highest rate (four source samples per output sample) as the hardware clamps them.
inline uint32_t spu_pitch_step(uint16_t reg) { return reg >= 0x4000 ? 0x4000u : reg; }

// Decodes one 16-byte ADPCM block into 28 samples, updating the prediction history s1, s2.
void spu_adpcm_decode(const uint8_t block[16], int16_t out[28], int16_t& s1, int16_t& s2);

// Key-on of voice v: fields from pending_slot on cleared, active, addresses from start/repeat.
void spu_voice_key_on(uint32_t v, uint16_t start, uint16_t repeat);

// Per-batch voice settings, decided before the sample loop.
struct SpuVoiceBatch {
    uint32_t pitch;          // step per sample
    uint8_t noise;
    uint8_t reverb;
    SpuRate attack, decay, sustain, release;
    uint32_t sustain_level;  // (sustain level + 1) x 0x800
};
void spu_voice_batch_prepare(uint32_t v, SpuVoiceBatch& b);

// Runs voice v for one sample (block fetch, interpolation, envelope, pitch); returns the voice's
// post-envelope output. The voice must be active.
int32_t spu_voice_step(uint32_t v, const SpuVoiceBatch& b);

// Runs voice v for up to n samples, noise[f] being the noise level of sample f, into out[f];
// stops after the sample in which the voice turns off. Returns the samples made.
uint32_t spu_voice_run(uint32_t v, const SpuVoiceBatch& b, const uint16_t* noise, uint32_t n, int32_t* out);

// Block-end events held (with their sample index in the batch) while a caller runs the voices
// one at a time and logs them in sample order afterwards; null: events are logged at once.
struct SpuHeldEvent {
    uint32_t frame;
    uint8_t kind;
    uint8_t v;
    uint32_t addr;
};
struct SpuEventHold {
    SpuHeldEvent* ev;
    uint32_t count, cap;
    uint32_t frame;
};
extern SpuEventHold* spu_event_hold;

void spu_noise_step();   // once per sample, after all voices
