// Trace rings: a fixed array of records written by one thread without locks, indexed by a 64-bit
// sequence number (the record with sequence s lives in slot s modulo the capacity, a power of
// two), and read by the diagnostics, which copy the window of held records before formatting.
#pragma once
#include <cstdint>

template <typename Record, uint32_t N>
struct TraceRing {
    static_assert((N & (N - 1)) == 0, "trace rings are indexed by sequence AND (N - 1)");
    static constexpr uint32_t capacity = N;
    Record slots[N];
    uint64_t total;   // records ever pushed; the next one gets seq = total

    Record& slot(uint64_t seq) { return slots[seq & (N - 1)]; }
    const Record& slot(uint64_t seq) const { return slots[seq & (N - 1)]; }
};

// First sequence of the window of the newest n records (n larger than the ring means all held).
inline uint64_t trace_window_start(uint64_t total, uint64_t capacity, uint64_t n) {
    const uint64_t keep = n < capacity ? n : capacity;
    return total > keep ? total - keep : 0;
}

// Whether seq is still held by a ring of this capacity that has seen total records.
inline bool trace_seq_held(uint64_t total, uint64_t capacity, uint64_t seq) {
    return seq < total && total - seq <= capacity;
}
