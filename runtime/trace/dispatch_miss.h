// The dispatch-miss ring (targets no translation and no interpreter path could serve) with its
// table of distinct physical addresses, the BIOS-call ring with its table of distinct calls, and
// the dispatch tail read by the DISPATCH FATAL report (not recorded: always empty).
#pragma once
#include <cstdint>

constexpr uint32_t DISPATCH_MISS_RING_SIZE = 65536;
constexpr uint32_t DISPATCH_MISS_DISTINCT_SLOTS = 1024;
constexpr uint32_t BIOS_CALL_RING_SIZE = 65536;
constexpr uint32_t BIOS_CALL_DISTINCT_SLOTS = 2048;

struct DispatchMissRecord {
    uint64_t seq;
    uint32_t guest, physical, ra, a0, a1, frame;
};
struct DispatchMissCount {
    uint32_t physical;   // 0: empty
    uint64_t count;
};

void dispatch_miss_record(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t dispatch_miss_total();
uint32_t dispatch_miss_distinct();
DispatchMissRecord dispatch_miss_get(uint64_t seq);          // the record in slot seq & 0xFFFF
const DispatchMissCount* dispatch_miss_count_slot(uint32_t i);   // i & 1023
// Empties the table of distinct addresses and counts again the ring's newest records (at most
// 65,536), oldest first, with the recorder's own probing.
void dispatch_miss_recount();

struct BiosCallRecord {
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exception;
};
struct BiosCallCount {
    uint32_t table, index;
    uint64_t count;   // 0: empty
};

void bios_call_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                      uint32_t a3, uint32_t ra);
uint64_t bios_call_total();
uint32_t bios_call_distinct();
BiosCallRecord bios_call_get(uint64_t seq);                  // the record in slot seq & 0xFFFF
const BiosCallCount* bios_call_count_slot(uint32_t i);       // i & 2047

uint64_t dispatch_tail_total();            // dispatch targets recorded in the tail ring: 0
uint32_t dispatch_tail_at(uint16_t index); // target in slot index: 0

void dispatch_miss_reset();   // power-on (tests): both rings and tables empty
