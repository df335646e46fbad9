// Stand-in for the memory-card read summary and data-write ring readers, which are not built
// yet: both answer zero entries and their resets do nothing. The card debug commands read
// through these names; the recorders' own headers replace this file once they land.
#pragma once
#include <cstdint>

struct CardReadSummaryEntry {
    uint64_t seq;
    uint64_t cyc;
    uint32_t current_func;
    uint32_t last_store_pc;
    uint16_t sector;
    uint8_t slot;
    uint8_t cmd;
    uint8_t checksum;
    uint8_t data_idx;
    uint32_t dest_ram;
    uint8_t data[16];
};

struct CardDataWriteEntry {
    uint64_t seq;
    uint64_t cyc;
    uint32_t addr;
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;
    uint16_t mc_state;
    uint8_t mc_idx;
    uint8_t width;
    uint8_t slot;
};

constexpr uint32_t CARD_READ_SUMMARY_MAX = 32;
constexpr uint32_t CARD_DATA_WRITE_RING = 4096;

// The read summaries (at most 32, oldest first): their count, *first at the first one.
inline uint32_t memcard_read_summary_get(const CardReadSummaryEntry** first) {
    if (first) *first = nullptr;
    return 0;
}
inline void memcard_read_summary_reset() {}
// The data-write ring: the entries held (at most 4,096); the newest is at cursor - 1.
inline uint32_t memcard_write_ring_get(const CardDataWriteEntry** ring, uint64_t* total, uint32_t* cursor) {
    if (ring) *ring = nullptr;
    if (total) *total = 0;
    if (cursor) *cursor = 0;
    return 0;
}
inline void memcard_write_ring_reset() {}
