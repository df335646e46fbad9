/*
 * Records which guest code is running each time the scheduler calls back, and hands the samples
 * out singly or as CSV text. gcp_sampler_init sets the period, allocates the ring and installs the
 * callback; before that the readers see an empty ring. A sample's sequence number is the ring's
 * running total when it was stored, so the oldest held sequence follows from the total alone.
 */
#include "diagnostics/gcp_sampler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diag_context.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/trace/trace_ring.h"

namespace {

using GcpRing = TraceRing<GcpSample, GCP_RING_CAPACITY>;
GcpRing* ring = nullptr;   // 20 MiB, allocated when sampling starts
uint32_t period = 0;

}  // namespace

uint32_t gcp_sampler_init() {
    const std::string text = env_string("PSX_GCP_PERIOD");
    // Base 0 also accepts hexadecimal, so 0x1000 means 4096; text that does not start with a
    // number gives 0 and turns sampling off.
    period = text.empty() ? 4096 : uint32_t(std::strtoul(text.c_str(), nullptr, 0));
    // A ring from an earlier call is reused, since gcp_ring_reset does not free it; calloc makes a
    // new ring's total start at 0.
    if (period != 0 && !ring) {
        ring = static_cast<GcpRing*>(std::calloc(1, sizeof(GcpRing)));
        if (!ring) period = 0;   // no memory: no sampling
    }
    sampler_period = period;
    sampler_callback = period != 0 ? gcp_sample_callback : nullptr;
    return period;
}

void gcp_sample_callback(uint64_t cycle, uint32_t weight) {
    if (!ring) return;
    const CpuContext* cpu = diag_registered_cpu();
    const uint64_t seq = ring->total;
    ring->slot(seq) = GcpSample{cycle,
                                uint32_t(cur_frame),
                                0,
                                current_entry_pc,
                                cpu ? cpu->gpr[31] : 0,
                                overlay_in_progress_get(),
                                current_func,
                                weight,
                                uint8_t(exec_phase),
                                uint8_t(in_exception() ? 1 : 0)};
    // The total moves only after the slot is filled, because the readers take the sequences below
    // it as stored.
    ring->total = seq + 1;
}

uint32_t gcp_period() { return period; }
uint64_t gcp_ring_count() { return ring ? ring->total : 0; }
uint32_t gcp_ring_capacity() { return GCP_RING_CAPACITY; }
uint64_t gcp_ring_oldest() {
    const uint64_t total = gcp_ring_count();
    // With 524,298 samples recorded the first 10 have been overwritten, so the oldest held
    // sequence is 10.
    return total > GCP_RING_CAPACITY ? total - GCP_RING_CAPACITY : 0;
}

int gcp_ring_get(uint64_t seq, GcpSample* out) {
    if (!ring || !out || !trace_seq_held(ring->total, GCP_RING_CAPACITY, seq)) return 0;
    *out = ring->slot(seq);
    return 1;
}

std::string gcp_ring_csv(uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows, uint64_t* weight) {
    std::string text = "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n";
    uint64_t n = 0, sum = 0;
    const uint64_t total = gcp_ring_count();
    // The longest row takes 117 characters: 66 decimal digits, 40 hexadecimal digits, 10 commas
    // and the newline.
    char line[160];
    for (uint64_t seq = gcp_ring_oldest(); seq < total; ++seq) {
        const GcpSample& s = ring->slot(seq);
        if (s.frame < frame_lo || s.frame > frame_hi) continue;
        std::snprintf(line, sizeof line, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n",
                      static_cast<unsigned long long>(seq), static_cast<unsigned long long>(s.cycle), s.frame, s.weight,
                      unsigned(s.phase), unsigned(s.flags), s.block, s.fn, s.ra, s.native, s.disp);
        text += line;
        n += 1;
        sum += s.weight;
    }
    if (rows) *rows = n;
    if (weight) *weight = sum;
    return text;
}

int gcp_ring_write_csv(const char* path, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows, uint64_t* weight) {
    if (!path || !*path) return 0;
    const std::string text = gcp_ring_csv(frame_lo, frame_hi, rows, weight);
    std::string error;
    return fs_write_file_atomic(path, text.data(), text.size(), &error) ? 1 : 0;
}

void gcp_ring_reset() {
    // The memory stays allocated, but a total of 0 hides the old samples; gcp_sampler_init has to
    // run again before sampling resumes.
    if (ring) ring->total = 0;
    period = 0;
    sampler_period = 0;
    sampler_callback = nullptr;
    sampler_next = 0;
}
