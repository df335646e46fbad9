/*
 * Keeps the reads of one chosen frame in a single file-level recorder. Choosing a frame empties
 * the counts, setting a non-empty range allocates the buffer and raises the flag, and a noted read
 * is stored once it passes the range and frame tests. The two settings may come in either order.
 */
#include "runtime/trace/record_frame.h"

#include <cstdlib>

#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"

bool record_frame_active = false;

namespace {

struct ReadRecorder {
    int64_t frame = -1;
    uint32_t low = 0, high = 0;
    ReadRecord* records = nullptr;   // RECORD_FRAME_CAPACITY, allocated when the watch goes on
    uint32_t count = 0;
    uint64_t drops = 0;
};
ReadRecorder rec;

}  // namespace

void record_frame_note_read(uint32_t offset, uint32_t value) {
    if (offset < rec.low || offset >= rec.high || int64_t(cur_frame) != rec.frame) return;
    // A full buffer or a failed allocation lands here, so count plus drops equals the matching
    // reads.
    if (rec.count >= RECORD_FRAME_CAPACITY || !rec.records) {
        rec.drops += 1;
        return;
    }
    rec.records[rec.count++] = ReadRecord{4, offset, value, 0, 0, scheduler_now()};
}

void record_frame_set_frame(int64_t frame) {
    rec.frame = frame;
    rec.count = 0;
    rec.drops = 0;
}

int64_t record_frame_frame() { return rec.frame; }

void record_frame_set_watch(uint32_t low, uint32_t high) {
    rec.low = low;
    rec.high = high;
    // An empty range keeps buffer and flag, but no offset can pass the range test.
    if (low >= high) return;
    if (!rec.records) rec.records = static_cast<ReadRecord*>(std::calloc(RECORD_FRAME_CAPACITY, sizeof(ReadRecord)));
    record_frame_active = true;
}

void record_frame_watch(uint32_t* low, uint32_t* high) {
    if (low) *low = rec.low;
    if (high) *high = rec.high;
}

uint32_t record_frame_count() { return rec.count; }
uint64_t record_frame_drops() { return rec.drops; }
const ReadRecord* record_frame_entry(uint32_t index) { return index < rec.count ? &rec.records[index] : nullptr; }

void record_frame_reset() {
    std::free(rec.records);
    rec = ReadRecorder{};
    record_frame_active = false;
}
