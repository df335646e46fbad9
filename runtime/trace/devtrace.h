// Device-event trace: one record per interrupt line raised (and per paced VBlank), with the
// guest cycle, the frame and the id of the device that raised it. Off until armed (start-up
// with PSX_DEVTRACE or PSX_PARITY_TRACE, or the "devtrace_ctl" command); the 1M-record ring is
// allocated when first armed. Written and read on the emulation thread only.
#pragma once
#include <cstdint>

constexpr uint32_t DEVTRACE_CAPACITY = 1u << 20;

struct DeviceEventRecord {
    uint64_t seq;
    uint64_t cycle;    // scheduler_now
    uint32_t frame;    // low 32 bits of the host frame count
    uint32_t source;   // interrupt line 0-10
    uint32_t detail;   // id passed by the raising device
};

extern bool devtrace_armed;   // read inline by every producer: the one test an unarmed trace costs

void devtrace_record_armed(uint32_t source, uint32_t detail);
// Called by irq_raise with the line and the raising device's id, and by the VBlank pacing.
inline void devtrace_record(uint32_t source, uint32_t detail) {
    if (__builtin_expect(devtrace_armed, 0)) devtrace_record_armed(source, detail);
}

void devtrace_enable(int flag);       // nonzero arms (allocating the ring on first arm)
bool devtrace_enabled();
uint64_t devtrace_total();
void devtrace_reset();                // total 0, ring zeroed; the armed state stays
// The newest min(n, total, capacity) records, oldest first, into out; how many.
uint32_t devtrace_copy_window(DeviceEventRecord* out, uint32_t n);
const char* devtrace_source_name(uint32_t source);   // "vblank" .. "pio", "?" above 10
