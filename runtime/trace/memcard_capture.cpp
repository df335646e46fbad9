/*
 * Pairs an armed byte with the first later store whose low byte equals it. Arming saves the byte
 * with the card state and raises the flag that the inline test reads; a match copies both the
 * saved state and the store into the ring and lowers the flag, while a mismatch leaves the arm
 * waiting.
 */
#include "runtime/trace/memcard_capture.h"

#include <cstring>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/trace/memcard_capture_arm.h"

bool memcard_capture_armed = false;

namespace {

struct CaptureState {
    uint8_t byte;
    uint16_t mc_state;
    uint8_t mc_idx;
    uint8_t slot;
    uint32_t cursor;
    uint64_t total;
    CardDataWriteEntry ring[CARD_WRITE_RING_SIZE];
} cap{};

}  // namespace

void memcard_write_capture_arm(uint8_t byte, uint16_t mc_state, uint8_t mc_idx, uint8_t slot) {
    cap.byte = byte;
    cap.mc_state = mc_state;
    cap.mc_idx = mc_idx;
    cap.slot = slot;
    memcard_capture_armed = true;
}

int memcard_write_capture_armed(uint32_t address, uint32_t value, uint8_t width) {
    // Only the low byte is compared, so an armed 0x5A also matches a word store of 0x1234565A.
    if (!memcard_capture_armed || (value & 0xFF) != cap.byte) return 0;
    cap.ring[cap.cursor] = CardDataWriteEntry{cap.total, scheduler_now(), address, last_store_pc, current_func, value,
                                              cap.mc_state, cap.mc_idx, width, cap.slot};
    cap.cursor = (cap.cursor + 1) % CARD_WRITE_RING_SIZE;
    cap.total += 1;
    memcard_capture_armed = false;
    return 1;
}

uint32_t memcard_write_ring_get(const CardDataWriteEntry** ring, uint64_t* total, uint32_t* cursor) {
    if (ring) *ring = cap.ring;
    if (total) *total = cap.total;
    if (cursor) *cursor = cap.cursor;
    return cap.total < CARD_WRITE_RING_SIZE ? uint32_t(cap.total) : CARD_WRITE_RING_SIZE;
}

void memcard_write_ring_reset() {
    cap = CaptureState{};
    memcard_capture_armed = false;
}
