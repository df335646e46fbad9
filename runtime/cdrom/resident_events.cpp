/*
 * Keeps a fixed ring of served-read events, reports it as JSON, and hashes guest memory against an
 * expected digest. A push takes its number from the shared total and that number picks the slot,
 * so once the ring is full a push overwrites the oldest entry. The report walks back from the
 * newest number, filters by frame, then prints in the opposite direction. The digest check uses
 * neither the ring nor the total.
 */
#include "runtime/cdrom/resident_events.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <set>
#include <string_view>

#include "runtime/core/hook_context.h"
#include "runtime/cdrom/hash.h"
#include "runtime/cdrom/resident_cache.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"

namespace {

ResidentServedEvent ring[kResidentEventSlots];
std::atomic<uint64_t> total{0};
// Each distinct op text, kept for the life of the process so slots can point at it. A text
// seen before is found without allocating.
std::set<std::string, std::less<>> op_texts;

// Returned pointers stay valid because set nodes do not move when others are inserted, and nothing
// here erases them. If memory runs out the result is "?" instead of an exception, so the push
// still records its event.
const char* intern_op(const char* op) {
    if (op == nullptr || op[0] == '\0') return "?";
    const auto found = op_texts.find(std::string_view(op));
    if (found != op_texts.end()) return found->c_str();
    try {
        return op_texts.emplace(op).first->c_str();
    } catch (...) {
        return "?";
    }
}

}  // namespace

int resident_event_push(const char* op, int32_t file, uint32_t lba, uint32_t bytes, uint32_t served) {
    const uint64_t seq = total.fetch_add(1, std::memory_order_relaxed);
    // The mask acts as a modulo only because the slot count is a power of two: event 8193 lands in
    // slot 8193 & 8191 = 1.
    ResidentServedEvent& e = ring[seq & (kResidentEventSlots - 1)];
    e.seq = seq;
    e.frame = cur_frame;
    e.cycle = scheduler_now();
    e.op = intern_op(op);
    e.file = file;
    e.lba = lba;
    e.bytes = bytes;
    e.served = served != 0 ? 1 : 0;
    return int(e.served);
}

bool resident_events_json(char* buf, size_t cap, uint64_t frame_lo, uint64_t frame_hi, uint32_t count) {
    if (buf == nullptr) return false;
    uint32_t picked[kResidentEventSlots];
    uint32_t n = 0;
    uint64_t last_total = total.load(std::memory_order_acquire);
    if (last_total != 0) {
        const uint64_t walk = last_total < kResidentEventSlots ? last_total : kResidentEventSlots;
        for (uint64_t k = 0; k < walk && n < count; ++k) {
            last_total = total.load(std::memory_order_acquire);
            const uint32_t slot = uint32_t((last_total - 1 - k) & (kResidentEventSlots - 1));
            if (ring[slot].frame >= frame_lo && ring[slot].frame <= frame_hi) picked[n++] = slot;
        }
    }
    std::string out;
    char piece[160];
    std::snprintf(piece, sizeof piece, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", (unsigned long long)last_total,
                  kResidentEventSlots);
    out += piece;
    // picked runs from newest to oldest, so counting down prints the oldest first; index 0 is the
    // last entry and gets no comma.
    for (uint32_t i = n; i-- > 0;) {
        const ResidentServedEvent& e = ring[picked[i]];
        std::snprintf(piece, sizeof piece, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":",
                      (unsigned long long)e.seq, (unsigned long long)e.frame, (unsigned long long)e.cycle);
        out += piece;
        json_escape_string(out, e.op);
        std::snprintf(piece, sizeof piece, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba,
                      e.bytes, e.served);
        out += piece;
        if (i != 0) out += ',';
    }
    out += "]}";
    // The terminating zero needs room too: 100 characters of text need a cap of at least 101.
    if (out.size() >= cap) return false;
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return true;
}

bool resident_range_digest(const ResidentRange* ranges, uint32_t count, const char* expected_hex) {
    if (count == 0 || ranges == nullptr || expected_hex == nullptr) return false;
    Sha256Context ctx;
    sha256_init(&ctx);
    uint8_t chunk[256];
    for (uint32_t r = 0; r < count; ++r) {
        // An empty range (start equal to end) is accepted and adds no bytes; a reversed one fails
        // the whole check.
        if (ranges[r].end < ranges[r].start) return false;
        uint32_t at = ranges[r].start;
        while (at < ranges[r].end) {
            // Subtracting from end, not adding to at, avoids wraparound at the top of the address
            // space. A range 0x1000..0x1240 is hashed as 256, 256 and 64 bytes.
            const uint32_t n = ranges[r].end - at < sizeof chunk ? ranges[r].end - at : uint32_t(sizeof chunk);
            for (uint32_t i = 0; i < n; ++i) chunk[i] = uint8_t(hook_context_ops.guest_read8(at + i));
            sha256_update(&ctx, chunk, n);
            at += n;
        }
    }
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    return sha256_hex(digest) == expected_hex;
}

void resident_events_reset() {
    // The interned texts are kept, so op pointers copied out of the ring earlier stay valid.
    std::memset(ring, 0, sizeof ring);
    total.store(0, std::memory_order_relaxed);
}
