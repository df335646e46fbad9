/*
 * Fills a fixed list from the front and stops when it is full, so the earliest reads after a reset
 * are the ones kept. A push stamps its entry with the current cycle and guest function; the
 * destination address can be added afterwards, to the newest entry.
 */
#include "runtime/trace/memcard_read_summary.h"

#include <cstring>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/scheduler.h"

namespace {

struct Summary {
    CardReadSummaryEntry entries[CARD_READ_SUMMARY_MAX];
    uint32_t count;
    uint64_t seq;
} sum{};

}  // namespace

void memcard_read_summary_push(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                               const uint8_t* data) {
    if (sum.count >= CARD_READ_SUMMARY_MAX) return;
    CardReadSummaryEntry& e = sum.entries[sum.count++];
    e = CardReadSummaryEntry{};
    e.seq = sum.seq++;
    e.cyc = scheduler_now();
    e.current_func = current_func;
    e.last_store_pc = last_store_pc;
    e.sector = sector;
    e.slot = slot;
    e.cmd = cmd;
    e.checksum = checksum;
    e.data_idx = data_idx;
    // With null data the 16 bytes stay zero from the clear above.
    if (data) std::memcpy(e.data, data, sizeof e.data);
}

void memcard_read_summary_set_dest(uint32_t address) {
    if (sum.count > 0) sum.entries[sum.count - 1].dest_ram = address;
}

uint32_t memcard_read_summary_get(const CardReadSummaryEntry** first) {
    if (first) *first = sum.entries;
    return sum.count;
}

void memcard_read_summary_reset() { sum = Summary{}; }
