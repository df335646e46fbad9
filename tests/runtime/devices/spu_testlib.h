// Helpers shared by the SPU tests: a clean SPU at cycle 0, guest time control, register access by
// offset, ADPCM block building and uploads through the FIFO and DMA.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/devices/audio_taps.h"

constexpr uint32_t SPU_BASE = 0x1F801C00;

void spu_test_reset();                        // scheduler, SPU, taps, callbacks; anchored at cycle 0
void spu_test_at(uint64_t cycle);             // guest time = cycle
void spu_test_advance_frames(uint32_t n);     // guest time += n x 768, then the SPU runs to now
void spu_w(uint32_t offset, uint16_t value);  // register write at 0x1F801C00 + offset
uint16_t spu_r(uint32_t offset);
void spu_voice_w(uint32_t voice, uint32_t reg, uint16_t value);   // reg: halfword index 0..7
void spu_key_on(uint32_t mask);
void spu_key_off(uint32_t mask);
std::vector<AudioFrame> spu_pull_all();

// One 16-byte ADPCM block: header (shift | filter << 4), flags, 28 nibbles.
std::vector<uint8_t> adpcm_block(uint8_t header, uint8_t flags, const int8_t nibbles[28]);
std::vector<uint8_t> adpcm_block_fill(uint8_t header, uint8_t flags, int8_t nibble);
void upload_fifo(uint32_t addr, const std::vector<uint8_t>& bytes);   // DA6 then DA8 halfwords
void upload_dma(uint32_t addr, const std::vector<uint8_t>& bytes);    // DA6 then DMA words
