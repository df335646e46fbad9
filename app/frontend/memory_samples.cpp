/*
 * Formats the held stack samples into the caller's buffer through one ReportText, with two bytes
 * withheld from the text so the closing brackets fit even when samples run out of room.
 */
#include "app/frontend/memory_samples.h"

#include <cstdint>

#include "app/frontend/frame_reports.h"
#include "runtime/trace/report_text.h"

namespace {
constexpr uint32_t STACK_STRIDE = 128;   // frames between two kept samples
constexpr uint64_t STACK_KEPT = 512;
constexpr size_t CLOSING = 3;            // "]}" and the terminator
constexpr size_t SAMPLE_ROOM = 48;       // a sample is added only while this much is left
}  // namespace

size_t memory_samples_json(char* buffer, size_t capacity) {
    if (!buffer || capacity <= CLOSING) return 0;
    uint32_t frame = 0, kib = 0, peak = 0;
    uint64_t count = 0;
    stack_samples_get(&frame, &kib, &peak, &count);
    // Samples are numbered from 0 and the last 512 are wanted: a count of 600 starts at 88. The
    // head reports the size of this range, so the list can be shorter when the buffer fills.
    const uint64_t first = count > STACK_KEPT ? count - STACK_KEPT : 0;
    ReportText t;
    report_text_init(t, buffer, capacity - 2);   // room kept for the closing
    if (!report_append(t, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                       frame, kib, peak, STACK_STRIDE, unsigned(count - first)))
        return 0;
    bool any = false;
    for (uint64_t n = first; n < count; ++n) {
        StackSample s{};
        if (capacity - t.length < SAMPLE_ROOM) break;
        if (!stack_sample_at(n, &s)) continue;
        if (!report_append(t, "%s{\"f\":%u,\"kb\":%u}", any ? "," : "", s.frame, s.kib)) break;
        any = true;
    }
    t.capacity += 2;
    report_append(t, "]}");
    return t.length;
}
