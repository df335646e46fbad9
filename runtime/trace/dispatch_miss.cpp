/*
 * Keeps two diagnostic logs in memory, one of dispatch misses and one of BIOS calls. Each recorder
 * takes the next sequence number from a running total, writes the record into a ring at the masked
 * number, then bumps a hit count in an open-addressed table. The rings forget old entries, while
 * the tables keep counting until a recount or reset. All state is two plain, unlocked globals.
 * Every index is masked, so the ring and table sizes must stay powers of two.
 */
#include "runtime/trace/dispatch_miss.h"

#include <cstring>
#include <initializer_list>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/host_frame.h"

namespace {

struct MissRing {
    DispatchMissRecord ring[DISPATCH_MISS_RING_SIZE];
    uint64_t total;
    DispatchMissCount distinct[DISPATCH_MISS_DISTINCT_SLOTS];
    uint32_t distinct_total;
};
MissRing misses;

struct CallRing {
    BiosCallRecord ring[BIOS_CALL_RING_SIZE];
    uint64_t total;
    BiosCallCount distinct[BIOS_CALL_DISTINCT_SLOTS];
    uint32_t distinct_total;
};
CallRing calls;

void count_miss(uint32_t physical) {
    // Probes pairs of slots spread by twos; an address that finds no slot is not counted.
    for (uint32_t k = 0; k < 512; ++k) {
        // Each step advances by two and tests two neighbours, so 512 steps visit all 1024 slots.
        // Address 0x1000 gives 0x400, masked to slot 0, and tries slots 0 and 1, then 2 and 3.
        const uint32_t first = ((physical >> 2) + 2 * k) & (DISPATCH_MISS_DISTINCT_SLOTS - 1);
        for (uint32_t s : {first, (first + 1) & (DISPATCH_MISS_DISTINCT_SLOTS - 1)}) {
            DispatchMissCount& c = misses.distinct[s];
            if (c.physical == physical) {
                c.count += 1;
                return;
            }
            if (c.physical == 0) {
                c = DispatchMissCount{physical, 1};
                misses.distinct_total += 1;
                return;
            }
        }
    }
}

void count_call(uint32_t table, uint32_t index) {
    // Table 0xA0 with index 0x3F gives 0x28 ^ 0x6A8F = 0x6AA7, masked to slot 0x2A7. Collisions
    // walk on one slot at a time, and once all slots are taken a new pair goes uncounted.
    uint32_t s = ((table >> 2) ^ (index * 433)) & (BIOS_CALL_DISTINCT_SLOTS - 1);
    for (uint32_t probe = 0; probe < BIOS_CALL_DISTINCT_SLOTS; ++probe, s = (s + 1) & (BIOS_CALL_DISTINCT_SLOTS - 1)) {
        BiosCallCount& c = calls.distinct[s];
        if (c.count != 0 && c.table == table && c.index == index) {
            c.count += 1;
            return;
        }
        if (c.count == 0) {
            c = BiosCallCount{table, index, 1};
            calls.distinct_total += 1;
            return;
        }
    }
}

}  // namespace

void dispatch_miss_record(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0, uint32_t a1) {
    const uint64_t seq = misses.total++;
    // Record 65536 lands in slot 0 again and replaces record 0.
    misses.ring[seq & (DISPATCH_MISS_RING_SIZE - 1)] =
        DispatchMissRecord{seq, target, physical, ra, a0, a1, uint32_t(cur_frame)};
    count_miss(physical);
}

uint64_t dispatch_miss_total() { return misses.total; }
uint32_t dispatch_miss_distinct() { return misses.distinct_total; }
// The slot may hold a newer record or a zeroed one, so callers compare the returned seq with the
// one they asked for.
DispatchMissRecord dispatch_miss_get(uint64_t seq) { return misses.ring[seq & (DISPATCH_MISS_RING_SIZE - 1)]; }
const DispatchMissCount* dispatch_miss_count_slot(uint32_t i) {
    return &misses.distinct[i & (DISPATCH_MISS_DISTINCT_SLOTS - 1)];
}

void dispatch_miss_recount() {
    std::memset(misses.distinct, 0, sizeof misses.distinct);
    misses.distinct_total = 0;
    // With a total of 70,000, 65,536 records are held and the loop runs from 4,464 to 69,999.
    // Misses already overwritten drop out of the counts.
    const uint64_t held = misses.total < DISPATCH_MISS_RING_SIZE ? misses.total : DISPATCH_MISS_RING_SIZE;
    for (uint64_t seq = misses.total - held; seq < misses.total; ++seq)
        count_miss(misses.ring[seq & (DISPATCH_MISS_RING_SIZE - 1)].physical);
}

void bios_call_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                      uint32_t a3, uint32_t ra) {
    const uint64_t seq = calls.total++;
    calls.ring[seq & (BIOS_CALL_RING_SIZE - 1)] = BiosCallRecord{
        seq, table, index, func, a0, a1, a2, a3, ra, current_func, uint32_t(cur_frame), uint8_t(in_exception() ? 1 : 0)};
    count_call(table, index);
}

uint64_t bios_call_total() { return calls.total; }
uint32_t bios_call_distinct() { return calls.distinct_total; }
BiosCallRecord bios_call_get(uint64_t seq) { return calls.ring[seq & (BIOS_CALL_RING_SIZE - 1)]; }
const BiosCallCount* bios_call_count_slot(uint32_t i) { return &calls.distinct[i & (BIOS_CALL_DISTINCT_SLOTS - 1)]; }

uint64_t dispatch_tail_total() { return 0; }
uint32_t dispatch_tail_at(uint16_t) { return 0; }

void dispatch_miss_reset() {
    std::memset(&misses, 0, sizeof misses);
    std::memset(&calls, 0, sizeof calls);
}
