/*
 * Reads launch timing samples into fixed arrays on the stack, then copies them field by field into
 * the caller's records, pairing each with its sequence number.
 */
#include "mods/mod_launch_stages.h"

#include <cstring>

#include "runtime/trace/launch_timing.h"

const char* mod_launch_stage_name(uint32_t stage) { return launch_stage_name(stage); }

size_t host_launch_timings_copy(HostLaunchTimings* records_out, size_t capacity, uint64_t* total_out,
                                uint64_t* overwritten_out) {
    constexpr size_t kMax = 256;
    LaunchTimingSample samples[kMax];
    uint64_t seqs[kMax];
    // A null records_out asks for zero samples, yet the read still runs, so a caller can fetch the
    // totals alone.
    const size_t want = records_out ? (capacity < kMax ? capacity : kMax) : 0;
    const size_t n = launch_timing_read(samples, seqs, want, total_out, overwritten_out);
    for (size_t i = 0; i < n; ++i) {
        HostLaunchTimings& r = records_out[i];
        const LaunchTimingSample& s = samples[i];
        r.seq = seqs[i];
        r.scope_id = s.scope_id;
        r.parent_id = s.parent_id;
        r.start_us = s.start_us;
        r.duration_us = s.duration_us;
        r.stage = s.stage;
        r.ok = s.ok;
        r.labels_truncated = s.labels_truncated;
        // The length copied is the destination's 64 bytes, so the source labels must be at least
        // that long.
        std::memcpy(r.package, s.package_label, sizeof r.package);
        std::memcpy(r.feature, s.feature_label, sizeof r.feature);
    }
    return n;
}
