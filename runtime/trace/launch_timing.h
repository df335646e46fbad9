// Launch timing: the slow stages of a launch (mod commits, disc hashing, overlay set-up) are
// timed with nested scopes whose results go into one ring of the latest 256 events. The debug
// server and the mod runtime read the ring; scopes start and end on any thread.
#pragma once
#include <cstddef>
#include <cstdint>

enum LaunchStage : uint32_t {
    LAUNCH_PROVIDER_COMMIT = 0,
    LAUNCH_RUNTIME_COMMIT = 1,
    LAUNCH_COMMIT = 2,
    LAUNCH_DISC_HASH = 3,
    LAUNCH_PREPARE_RESOURCES = 4,
    LAUNCH_MEDIA_PROVIDER = 5,
    LAUNCH_RESOLVE = 6,
    LAUNCH_OVERLAY_VERIFY = 7,
    LAUNCH_DERIVED_DISC = 8,
    LAUNCH_SAVE_STATE = 9,
    LAUNCH_BUILD_DISC_INDEX = 10,
    LAUNCH_OVERLAY_WORKER = 11,
    LAUNCH_OVERLAY_JOIN = 12,
    LAUNCH_PLUGIN_ACTIVATION = 13,
    LAUNCH_PLUGIN_CALLBACK = 14,
    LAUNCH_PROVIDER_NETPLAY_COMMIT = 15,
};

struct LaunchTimingSample {
    uint64_t scope_id;
    uint64_t parent_id;          // 0: no enclosing scope on the same thread
    uint64_t start_us;           // steady clock
    uint64_t duration_us;        // filled when the scope ends
    uint32_t stage;
    uint32_t ok;                 // 1 once the stage's work completed
    uint32_t labels_truncated;
    char package_label[64];      // NUL-terminated; empty unless the mod code names them
    char feature_label[64];
};

struct LaunchTimingRing;
extern LaunchTimingRing launch_timing_ring;   // the process-wide ring

// One timed stage, kept on the stack of the code it times. The scope starts on construction
// and ends (its event pushed, ok as marked) on perf_scope_end or, at the latest, destruction,
// so a stage that leaves early through an error still records its event.
struct PerfScope {
    explicit PerfScope(uint32_t stage, LaunchTimingRing* ring = &launch_timing_ring);
    ~PerfScope();
    PerfScope(const PerfScope&) = delete;
    PerfScope& operator=(const PerfScope&) = delete;
    void mark_ok() { sample.ok = 1; }

    LaunchTimingRing* ring;
    LaunchTimingSample sample;
    LaunchTimingRing* saved_ring;   // the thread's scope before this one
    uint64_t saved_id;
    bool ended = false;
};

void perf_scope_end(PerfScope& scope);   // once; later calls do nothing

// Copies up to max latest events, oldest first (sequence numbers into seqs when given); total
// is the number of events ever pushed, overwritten = total - 256 once above 256, else 0.
size_t launch_timing_read(LaunchTimingSample* out, uint64_t* seqs, size_t max, uint64_t* total,
                          uint64_t* overwritten, const LaunchTimingRing* ring = &launch_timing_ring);
// The stage name of a code ("provider_commit" .. "provider_netplay_commit"), else "unknown".
const char* launch_stage_name(uint32_t stage);
void launch_timing_reset(LaunchTimingRing* ring = &launch_timing_ring);   // empty, ids from 1 (tests)

// A ring of its own, for tests that must not share the process-wide one.
LaunchTimingRing* launch_timing_ring_create();
void launch_timing_ring_destroy(LaunchTimingRing* ring);
