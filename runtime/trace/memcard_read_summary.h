// Memory-card read summaries: one entry per completed sector read of the emulated card (the
// first 32 after a reset; the list does not wrap). Emulation thread only.
#pragma once
#include <cstdint>

constexpr uint32_t CARD_READ_SUMMARY_MAX = 32;

struct CardReadSummaryEntry {
    uint64_t seq;
    uint64_t cyc;              // scheduler_now when the read finished
    uint32_t current_func;
    uint32_t last_store_pc;
    uint16_t sector;
    uint8_t slot;
    uint8_t cmd;
    uint8_t checksum;
    uint8_t data_idx;          // data byte index reached
    uint32_t dest_ram;         // 0 unless set by memcard_read_summary_set_dest
    uint8_t data[16];          // first 16 bytes of the sector
};

// Called by the card when a sector read completes (after the checksum byte, before the end
// byte); data may be null. Nothing is recorded once 32 entries are held.
void memcard_read_summary_push(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                               const uint8_t* data);
void memcard_read_summary_set_dest(uint32_t address);   // dest_ram of the newest entry
uint32_t memcard_read_summary_get(const CardReadSummaryEntry** first);   // the count, 0-32
void memcard_read_summary_reset();
