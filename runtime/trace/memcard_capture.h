// Memory-card data-write capture: after the controller port armed it with a byte the guest just
// received from a card (memcard_capture_arm.h), the first guest store whose low byte matches is
// recorded in a 4,096-entry ring with where it went and who stored it. One arm captures at most
// one store. Emulation thread only.
#pragma once
#include <cstdint>

constexpr uint32_t CARD_WRITE_RING_SIZE = 4096;

struct CardDataWriteEntry {
    uint64_t seq;        // captures before this one
    uint64_t cyc;        // scheduler_now at the store
    uint32_t addr;       // guest address of the store
    uint32_t store_pc;   // last_store_pc
    uint32_t func;       // current_func
    uint32_t value;
    uint16_t mc_state;   // card state when armed
    uint8_t mc_idx;      // card data index when armed
    uint8_t width;       // 4, 2 or 1
    uint8_t slot;        // card slot when armed
};

extern bool memcard_capture_armed;   // read inline by the bus: the one test a store pays

int memcard_write_capture_armed(uint32_t address, uint32_t value, uint8_t width);
// Offered every guest store: 1 when it was captured (and the arm cleared), else 0.
inline int memcard_write_capture(uint32_t address, uint32_t value, uint8_t width) {
    return __builtin_expect(memcard_capture_armed, 0) ? memcard_write_capture_armed(address, value, width) : 0;
}

// The ring (never null), the total and the write cursor; the number of valid entries. The newest
// is at cursor - 1, the oldest of n at (cursor - n) modulo the size.
uint32_t memcard_write_ring_get(const CardDataWriteEntry** ring, uint64_t* total, uint32_t* cursor);
void memcard_write_ring_reset();   // ring, total, cursor and the arm cleared
