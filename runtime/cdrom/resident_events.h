// Reads served from resident packs: a ring of the last 8,192 events with a count of all ever
// pushed, its JSON report, and a SHA-256 check over guest memory ranges.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kResidentEventSlots = 8192;

struct ResidentServedEvent {
    uint64_t seq;        // the total count when pushed
    uint64_t frame;      // host frame
    uint64_t cycle;      // guest cycle
    const char* op;      // what was served; an interned copy of the caller's text, "?" for none
    int32_t file;        // file index in the pack, as the caller gives it
    uint32_t lba;        // first sector of the read
    uint32_t bytes;      // bytes requested
    uint32_t served;     // 1 when served from the pack
};
static_assert(sizeof(ResidentServedEvent) == 48, "ring slots are 48 bytes");

struct ResidentRange {
    uint32_t start;      // guest address
    uint32_t end;        // exclusive
};

// Records one event; 1 when served is non-zero, else 0. The op text is copied once per
// distinct text, so the caller's buffer may go away.
int resident_event_push(const char* op, int32_t file, uint32_t lba, uint32_t bytes, uint32_t served);
// The newest events (at most count) whose frame lies in [frame_lo, frame_hi], written oldest
// first as {"total":..,"capacity":8192,"entries":[..]}. False (buf untouched) when the text
// does not fit in fewer than cap bytes or buf is null.
bool resident_events_json(char* buf, size_t cap, uint64_t frame_lo, uint64_t frame_hi, uint32_t count);
// True when the SHA-256 of the guest bytes of the ranges, in order, written as 64 lowercase
// hexadecimal digits, equals expected_hex exactly.
bool resident_range_digest(const ResidentRange* ranges, uint32_t count, const char* expected_hex);

void resident_events_reset();   // empty ring, total 0 (tests)
