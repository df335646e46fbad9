// SPU snapshot sections (9 the SPU state blob, 10 sound RAM through spu_ram(), 21 the CD audio
// ring), CRC-32 digests of the state, and the fixed records the spu_status and spu_voices
// diagnostic commands read.
#pragma once
#include <cstdint>

constexpr uint32_t SPU_STATE_SIZE = 3316;             // 24 hardware voices
constexpr uint32_t SPU_STATE_SIZE_REPLACE = 6460;     // with the 24 replacement voices
constexpr uint32_t SPU_STATE_SIZE_OLD = 3312;         // older blobs: no sub-sample remainder
constexpr uint32_t SPU_STATE_SIZE_REPLACE_OLD = 6456;

uint32_t spu_state_size();                            // 6,460 while replacement is in use, else 3,316
uint32_t spu_state_save(uint8_t* dst);                // runs to now, writes; null only counts; bytes
bool     spu_state_check(uint32_t size);              // one of the four accepted sizes
bool     spu_state_load(const uint8_t* blob, uint32_t size);   // false changes nothing
bool     spu_state_check_blob(const uint8_t* blob, uint32_t size);   // true when the blob would load
void     spu_digest(uint32_t out[3]);                 // CRC-32 of registers, voices, the rest

uint32_t cd_audio_state_size();                       // 4 + 4 x fill
uint32_t cd_audio_state_save(uint8_t* dst);           // count, then frames oldest first; bytes
bool     cd_audio_state_load(const uint8_t* blob, uint32_t size);
bool     cd_audio_state_check(const uint8_t* blob, uint32_t size);   // true when the blob would load

struct SpuStatusSnapshot {
    uint16_t ctrl;
    uint32_t active_mask;    // hardware voices active
    int16_t main_l, main_r;  // current main volume / 2
    int16_t cd_l, cd_r;      // CD volume registers
    uint32_t key_on_count;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    uint32_t last_peak;
    uint32_t peak;
    uint32_t cd_frames;      // CD ring fill
    uint64_t cd_push_frames;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
};
static_assert(sizeof(SpuStatusSnapshot) == 80);

struct SpuRegsSnapshot {
    uint16_t ctrl;
    uint16_t main_l, main_r;     // the registers
    uint32_t kon, koff;          // last key-on and key-off words
    uint32_t pmon, non, eon;
    uint32_t endx;
    uint32_t active_mask;
    uint8_t irq_flag;
    uint8_t reverb_enabled;      // SPUCNT bit 7
    uint32_t irq_addr;           // bytes
    uint32_t reverb_start;       // bytes
    uint32_t reverb_addr;
    uint32_t capture_pos;
    uint16_t noise_level;
    uint16_t zero;
    uint32_t sweep_l_mask, sweep_r_mask;   // voices whose volume register is in sweep mode
    uint32_t main_sweep;                   // bit 0 main left, bit 1 main right in sweep mode
};
static_assert(sizeof(SpuRegsSnapshot) == 72);

struct SpuVoiceSnapshot {
    int32_t active;
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, repeat;
    uint32_t cur_addr;
    uint32_t loop_addr;          // key repeat_addr
    uint8_t flags;               // block_flags
    uint8_t sample_idx;
    uint16_t phase;              // low 16 bits of the pitch counter
    uint16_t env;
    uint8_t env_phase;
    int16_t vol_cur_l, vol_cur_r;
};
static_assert(sizeof(SpuVoiceSnapshot) == 40);

void spu_status_get(SpuStatusSnapshot* out);               // null-safe
void spu_regs_get(SpuRegsSnapshot* out);                   // null-safe
void spu_voice_get(uint32_t voice, SpuVoiceSnapshot* out); // zeroed above voice 23; null-safe
