// Frame generation: triangle lists, view hashing and the allocation the solve and warp share.
#include "render/framegen/framegen_lists.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
int fail_countdown = 0;  // 0 = never fail; n = the n-th allocation from now fails
std::atomic<long> live{0};  // allocations not yet released
}

void* framegen_alloc(size_t bytes) {
    // With n = 1 the decrement reaches 0 and this very call fails; the counter then rests at 0, so
    // later calls succeed again.
    if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
    // A zero-byte request still gets one byte, so a null result means failure and nothing else.
    void* p = std::malloc(bytes ? bytes : 1);
    if (p) live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void framegen_release(void* p) {
    if (p) live.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

long framegen_live_allocations() { return live.load(std::memory_order_relaxed); }

void framegen_fail_alloc_after(int n) { fail_countdown = n > 0 ? n : 0; }

void framegen_primlist_clear(FramegenPrimList* list) { list->count = 0; }

int framegen_primlist_append(FramegenPrimList* list, const FramegenPrimRecord* record) {
    if (list->count == list->capacity) {
        // Doubling a larger capacity would wrap the 32-bit count.
        if (list->capacity > UINT32_MAX / 2) return 0;
        const uint32_t cap = list->capacity ? list->capacity * 2 : 1024;
        auto* grown = static_cast<FramegenPrimRecord*>(framegen_alloc(size_t(cap) * sizeof(FramegenPrimRecord)));
        if (!grown) return 0;
        if (list->count) std::memcpy(grown, list->records, size_t(list->count) * sizeof(FramegenPrimRecord));
        // The old storage goes only after the copy, so a failed growth above leaves the list
        // intact.
        framegen_release(list->records);
        list->records = grown;
        list->capacity = cap;
    }
    list->records[list->count++] = *record;
    return 1;
}

void framegen_primlist_free(FramegenPrimList* list) {
    // The fields are zeroed afterwards, so the list can be appended to or freed again.
    framegen_release(list->records);
    list->records = nullptr;
    list->count = 0;
    list->capacity = 0;
}

uint32_t framegen_hash_words(uint32_t hash, const uint32_t* words, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        uint32_t w = words[i];
        for (int b = 0; b < 4; b++) {
            // The product wraps modulo 2^32, as the hash requires; passing one result in as the
            // next start value chains several word runs.
            hash = (hash ^ (w & 0xFFu)) * 16777619u;
            w >>= 8;
        }
    }
    return hash;
}
