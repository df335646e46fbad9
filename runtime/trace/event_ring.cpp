/*
 * Records runtime events in a fixed ring and turns them into JSON, either as a file of all held
 * records or as a bounded tail in a caller's buffer. A push stamps each record with the guest
 * state of that moment, and readers find records by sequence number, which maps onto a ring slot.
 * Both JSON paths share one formatter. A separate parser at the end turns text into physical
 * address ranges and does not touch the ring.
 */
#include "runtime/trace/event_ring.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/trace/trace_ring.h"

uint32_t exec_mode = 0;

namespace {

TraceRing<EventRingRecord, EVENT_RING_CAPACITY> ring;

// Indexed by kind value, so the order must follow EventKind, with entry 0 for no kind.
const char* const kind_names[] = {"NONE",      "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                  "DMA_DONE",  "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};

// Returns what snprintf returns: the full length the text needs, which can exceed size when the
// text was cut. The tail writer clamps it for that reason.
int format_record(char* out, size_t size, const EventRingRecord& r) {
    return std::snprintf(out, size,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                         "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                         "\"detail\":%u,\"aux\":\"0x%08X\"}",
                         static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                         event_kind_name(r.kind), event_mode_name(r.mode), r.pc, r.func, r.ovl, r.istat, r.imask,
                         unsigned(r.detail), r.aux);
}

// Copies the held records from start to total - 1 (a stable copy to format from).
size_t copy_window(uint64_t start, uint64_t total, EventRingRecord* out) {
    size_t n = 0;
    for (uint64_t seq = start; seq < total; ++seq) out[n++] = ring.slot(seq);
    return n;
}

}  // namespace

const char* event_kind_name(uint32_t kind) { return kind <= 10 ? kind_names[kind] : "NONE"; }

const char* event_mode_name(uint32_t mode) {
    switch (mode) {
        case 1: return "STATIC";
        case 2: return "NATIVE_OVERLAY";
        case 3: return "INTERP";
        default: return "UNKNOWN";
    }
}

uint32_t interp_active_get() { return uint32_t(in_interpreter); }
uint32_t exec_phase_get() { return uint32_t(exec_phase); }

void event_ring_push(uint16_t kind, uint8_t detail, uint32_t aux) {
    // The old total becomes this record's number, so the first record is 0 and the total is one
    // past the newest. The plain read and write rely on there being a single pushing thread.
    const uint64_t seq = ring.total;
    ring.total = seq + 1;
    EventRingRecord& r = ring.slot(seq);
    r.seq = seq;
    r.cycle = scheduler_now();
    r.pc = last_store_pc;
    r.func = current_func;
    r.ovl = overlay_in_progress_get();
    r.istat = i_stat;
    r.imask = i_mask;
    r.aux = aux;
    r.kind = kind;
    // A running overlay function wins over the interpreter flag: with both set, the mode is 2.
    // Mode 1 is what remains when neither is set.
    r.mode = r.ovl != 0 ? 2 : (interp_active_get() != 0 ? 3 : 1);
    r.detail = detail;
}

void event_ring_push_kind(uint16_t kind, uint8_t detail) { event_ring_push(kind, detail, 0); }

void event_ring_reset() {
    ring.total = 0;
    // Zeroing the slots also clears stale sequence numbers, since numbering restarts at 0.
    std::memset(ring.slots, 0, sizeof ring.slots);
}

uint64_t event_ring_total() { return ring.total; }

bool event_ring_get(uint64_t seq, EventRingRecord* out) {
    if (!trace_seq_held(ring.total, EVENT_RING_CAPACITY, seq)) return false;
    *out = ring.slot(seq);
    return true;
}

int event_ring_write_json(const char* path) {
    std::FILE* f = std::fopen(path ? path : "event_ring.json", "w");
    if (!f) return -1;
    // The total is read once, so the window and the returned count describe the same moment.
    const uint64_t total = ring.total;
    const uint64_t start = trace_window_start(total, EVENT_RING_CAPACITY, EVENT_RING_CAPACITY);
    auto* copy = static_cast<EventRingRecord*>(std::malloc(sizeof(EventRingRecord) * EVENT_RING_CAPACITY));
    size_t n = copy ? copy_window(start, total, copy) : 0;
    std::fputs("[", f);
    char line[512];
    for (size_t i = 0; i < n; ++i) {
        format_record(line, sizeof line, copy[i]);
        if (i) std::fputs(",\n", f);
        std::fputs(line, f);
    }
    std::fputs("]\n", f);
    std::fclose(f);
    std::free(copy);
    return int(total < EVENT_RING_CAPACITY ? total : EVENT_RING_CAPACITY);
}

int event_ring_tail_json(char* buffer, size_t capacity, int n) {
    if (!buffer || capacity == 0) return 0;
    if (n <= 0) n = 256;
    const uint64_t total = ring.total;
    size_t len = 0;
    // Adds only what really landed in the buffer, so len stays at most capacity - 1 and the
    // terminator keeps its place. With capacity 100 and len 90, a piece of 20 characters adds 9,
    // not 20.
    auto put = [&](int w) {
        if (w > 0) len += size_t(w) < capacity - len ? size_t(w) : capacity - len - 1;
    };
    put(std::snprintf(buffer, capacity, "{\"total\":%llu,\"events\":[", static_cast<unsigned long long>(total)));
    const uint64_t start = trace_window_start(total, EVENT_RING_CAPACITY, uint64_t(n));
    bool first = true;
    for (uint64_t seq = start; seq < total; ++seq) {
        // The reserve covers a comma, one record and the closing brackets, so no record is cut in
        // half. The walk goes from oldest to newest, which is why the newest are the ones left
        // out.
        if (capacity - len < 600) break;
        const EventRingRecord r = ring.slot(seq);
        if (!first) put(std::snprintf(buffer + len, capacity - len, ","));
        first = false;
        put(format_record(buffer + len, capacity - len, r));
    }
    put(std::snprintf(buffer + len, capacity - len, "]}"));
    return int(len);
}

namespace {

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    return p;
}

// An unsigned number in any base at p; false when there are no digits or it is out of range.
bool read_address(const char*& p, uint32_t* value) {
    // strtoull accepts a sign and wraps negative values into large unsigned ones, so signs are
    // refused first.
    if (*p == '-' || *p == '+') return false;
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an old ERANGE would otherwise reject a good
    // number.
    errno = 0;
    // Base 0 takes the base from the prefix: 0x10 is 16, 010 is 8 and 10 is ten.
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return false;
    *value = uint32_t(v);
    p = end;
    return true;
}

}  // namespace

int guest_range_list_parse(const char* text, GuestRange* out, int capacity) {
    if (!text || !out || capacity < 0) return -1;
    const char* p = skip_blanks(text);
    if (*p == '\0') return 0;
    int count = 0;
    for (;;) {
        uint32_t lo = 0, hi = 0;
        p = skip_blanks(p);
        if (!read_address(p, &lo)) return -1;
        p = skip_blanks(p);
        if (*p != ',') return -1;
        p = skip_blanks(p + 1);
        if (*p == '\0' || !read_address(p, &hi)) return -1;
        // Drops the segment bits, so 0x80010000,0x80010100 is stored as 0x10000,0x10100. The order
        // check comes after the mask: 0,0x20000000 fails because its end becomes 0.
        lo &= 0x1FFFFFFF;
        hi &= 0x1FFFFFFF;
        if (lo >= hi) return -1;
        // Checked only after the range has parsed, so a malformed extra range gives -1 rather than
        // -2. Ranges stored before an error stay in out.
        if (count >= capacity) return -2;
        out[count++] = GuestRange{lo, hi};
        p = skip_blanks(p);
        if (*p == '\0') return count;
        if (*p != ';') return -1;
        p = skip_blanks(p + 1);
        // A semicolon must be followed by another range, so a trailing one is an error.
        if (*p == '\0') return -1;
    }
}
