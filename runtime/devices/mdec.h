// MDEC video decoder: command/parameter and data port at 0x1F801820, control and status at
// 0x1F801824, fed by DMA channel 0 and drained by DMA channel 1. A command runs in full when
// its last parameter arrives; its whole output is then readable. Decoding is instantaneous:
// the pacing of a movie comes from the DMA timing alone.
#pragma once
#include <cstddef>
#include <cstdint>

void     mdec_reset();                                   // power-on state, then the self-test
uint32_t mdec_reg_read(uint32_t addr);                   // data out (0x1F801820) or status (0x1F801824)
void     mdec_reg_write(uint32_t addr, uint32_t value);  // command/parameter word or control
void     mdec_command_write(uint32_t word);              // a parameter, or a new command

// DMA channel 0 (towards the MDEC) and channel 1 (from it).
void     mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_block(const uint32_t* words, uint32_t n);   // words taken
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_block(uint32_t* dst, uint32_t n);            // words read
bool     mdec_dma_in_ready();    // output drained and (not busy or parameters still wanted)
bool     mdec_dma_out_ready();   // output bytes remain
void     mdec_dma_in_started(uint32_t address);
void     mdec_dma_out_started(uint32_t address);
void     mdec_dma_in_done(uint32_t address, uint32_t words);
void     mdec_dma_out_done(uint32_t address, uint32_t words);

// Movie detection for the widescreen engine, the frontend and the diagnostics.
uint32_t mdec_decode_count();                 // decode commands so far
bool     mdec_active_within(uint32_t hundredths);   // a colour decode ended that recently
int64_t  mdec_cycles_since_decode();          // -1 for none (or a mark in the future)

struct MdecDebugSnapshot {
    uint32_t command;
    uint32_t expected;          // parameter halfwords
    uint32_t received;
    uint32_t out_size;
    uint32_t out_pos;
    uint8_t depth, is_signed, bit15, busy, second_flag, dma_in_enable, dma_out_enable, reserved;
    uint32_t last_status;
    uint32_t macroblocks;
    uint32_t blocks;
    uint32_t stop_reason;
    uint32_t consumed;
    uint32_t input_halfwords;
    uint32_t dma_in_words;
    uint32_t data_reads;
    uint32_t reads_past_end;
};
void mdec_debug_snapshot(MdecDebugSnapshot* out);   // null-safe

// No trace is kept in this system.
uint64_t mdec_trace_total();
uint32_t mdec_trace_get(void* out, uint32_t max);
void     mdec_trace_clear();

// Snapshot section 15 (version 2).
constexpr uint32_t MDEC_STATE_VERSION = 2;
constexpr uint32_t MDEC_STATE_HEADER = 340;
size_t mdec_state_size();                              // 0 when the state is too large to save
void   mdec_state_save(uint8_t* out);                  // out holds mdec_state_size() bytes
bool   mdec_state_check(const uint8_t* in, size_t size);
bool   mdec_state_load(const uint8_t* in, size_t size); // false: refused, nothing changed

// Buffer growth (doubling from 256 halfwords / 4,096 bytes); false when memory is short.
bool mdec_reserve_input(size_t halfwords);
bool mdec_reserve_output(size_t bytes);
