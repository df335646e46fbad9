/*
 * Records device events in a ring that is allocated on first arming and kept from then on.
 * Producers test devtrace_armed inline and enter here only when it is set. The running total is
 * both the event count and the next sequence number, and it picks the slot, so old records are
 * overwritten once the ring is full.
 */
#include "runtime/trace/devtrace.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"
#include "runtime/trace/trace_ring.h"

bool devtrace_armed = false;

namespace {

using DeviceRing = TraceRing<DeviceEventRecord, DEVTRACE_CAPACITY>;
DeviceRing* ring = nullptr;   // 32 MiB: allocated when the trace is first armed

const char* const source_names[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                    "timer2", "sio0",   "sio1",  "spu",  "pio"};

}  // namespace

void devtrace_record_armed(uint32_t source, uint32_t detail) {
    if (!ring) return;
    const uint64_t seq = ring->total;
    // With a total of 5 the new record gets seq 5 and the total becomes 6.
    ring->slot(seq) = DeviceEventRecord{seq, scheduler_now(), uint32_t(cur_frame), source, detail};
    ring->total = seq + 1;
}

void devtrace_enable(int flag) {
    if (flag && !ring) {
        // Zeroed memory is the empty ring, with total 0.
        ring = static_cast<DeviceRing*>(std::calloc(1, sizeof(DeviceRing)));
        if (!ring) return;   // no memory: the trace stays off
    }
    // Disarming keeps the ring, so its records can still be copied.
    devtrace_armed = flag != 0;
}

bool devtrace_enabled() { return devtrace_armed; }
uint64_t devtrace_total() { return ring ? ring->total : 0; }

void devtrace_reset() {
    if (ring) std::memset(static_cast<void*>(ring), 0, sizeof(DeviceRing));
}

uint32_t devtrace_copy_window(DeviceEventRecord* out, uint32_t n) {
    if (!out || n == 0 || !ring) return 0;
    const uint64_t total = ring->total;
    uint32_t k = 0;
    for (uint64_t seq = trace_window_start(total, DEVTRACE_CAPACITY, n); seq < total; ++seq) out[k++] = ring->slot(seq);
    return k;
}

const char* devtrace_source_name(uint32_t source) { return source <= 10 ? source_names[source] : "?"; }
