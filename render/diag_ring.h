// A diagnostic ring of N records (N a power of two) with a 64-bit total, written by one thread
// (the one holding the GL context) and read by any other. Record i lives at i mod N and stays
// readable while fewer than N records have been written after it.
//
// The writer announces each record in `claimed` before it touches the slot and publishes it in
// `total` afterwards; a reader copies a record it saw published and then checks `claimed`
// again, so a copy the writer may have overwritten meanwhile is thrown away rather than returned.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

template <typename T, uint64_t N>
struct DiagRing {
    static_assert((N & (N - 1)) == 0, "ring size must be a power of two");
    std::unique_ptr<T[]> slots;          // allocated on the first write
    std::atomic<uint64_t> claimed{0};    // records whose writing has begun
    std::atomic<uint64_t> total{0};      // records completely written

    // The slot for the next record; the writer fills it and then calls publish.
    T& begin_write() {
        if (!slots) slots.reset(new T[N]());
        const uint64_t n = total.load(std::memory_order_relaxed);
        claimed.store(n + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        return slots[n % N];
    }
    void publish() { total.store(total.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    uint64_t count() const { return total.load(std::memory_order_acquire); }

    // 1 and the record when index is readable, else 0 and out untouched.
    int get(uint64_t index, T* out) const {
        if (out == nullptr) return 0;
        const uint64_t t = total.load(std::memory_order_acquire);
        if (index >= t || t - index > N) return 0;
        const T copy = slots[index % N];
        std::atomic_thread_fence(std::memory_order_acquire);
        if (claimed.load(std::memory_order_relaxed) - index > N) return 0;
        *out = copy;
        return 1;
    }

    // Empties the ring (tests and power-on; never while a reader runs).
    void clear() {
        total.store(0);
        claimed.store(0);
    }
};
