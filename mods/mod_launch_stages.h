// The launch timing ring as the mod runtime hands it out: stage names, and whole records copied
// with their sequence numbers for the debug command that lists them.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostLaunchTimings {
    uint64_t seq;               // 1 for the first record ever written
    uint64_t scope_id;
    uint64_t parent_id;         // 0: no enclosing scope on the same thread
    uint64_t start_us;
    uint64_t duration_us;       // includes the children's
    uint32_t stage;             // LaunchStage
    uint32_t ok;
    uint32_t labels_truncated;
    char package[64];           // NUL-terminated
    char feature[64];
};

// "provider_commit" .. "provider_netplay_commit" for 0..15; "unknown" beyond.
const char* mod_launch_stage_name(uint32_t stage);
// Total records ever written into *total_out and those no longer held (total - 256, or 0) into
// *overwritten_out, both optional; then the newest min(capacity, 256, total) records, oldest
// first, into records_out. Returns how many were copied (0 for a null records_out).
size_t host_launch_timings_copy(HostLaunchTimings* records_out, size_t capacity, uint64_t* total_out,
                                uint64_t* overwritten_out);
