// What stereo rendering reports to the diagnostics: its counters, the capture records of the
// pairs it rendered, its availability, the published pair, and the dump switch. NOT YET BUILT:
// stereo is switched off, so the records are zero, no capture is held, the availability is 6
// ("switched off") and arming a dump only empties the (empty) capture list.
#pragma once
#include <cstdint>

struct StereoStats {
    uint64_t attempts, pairs, refused, failed, shed;
    uint64_t last_pair_id, last_guest_cycle;
    uint64_t eye_cycles[2], eye_hashes[2];
    int32_t eye_view[2][3];
    int32_t last_eye;
    char last_failure[64];
    uint64_t last_failed_attempt;
    int32_t last_failed_eye;
    char last_failed_reason[64];
    uint64_t retained_pair_id;
    double last_pair_ms, avg_pair_ms;
};

struct StereoCaptureRecord {
    uint64_t pair_id, guest_cycle;
    uint32_t width, height;
    int32_t view_offset[2][3];
};

struct StereoPublished {
    uint32_t valid;
    uint64_t pair_id, guest_cycle;
    uint32_t width, height, staged_mask, mode;
    uint64_t presents;
};

constexpr int STEREO_CAPTURE_RECORDS = 100;
constexpr uint32_t STEREO_SWITCHED_OFF = 6;

void stereo_stats_copy(StereoStats* out);
int stereo_capture_records(StereoCaptureRecord* out, int max);   // oldest first; the count copied
uint32_t stereo_availability();
void stereo_diag(StereoPublished* out);
void stereo_dump_arm(const char* path, int count);
