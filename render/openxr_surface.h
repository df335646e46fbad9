// The OpenXR surface as the rest of the system sees it. No OpenXR runtime is compiled into this
// build: the status, input and hand records stay zero; an enable request clears them and records
// the stage "not_compiled", and only switching the surface off succeeds. Each reset of the hand
// record (enable or re-centre) bumps its sequence and leaves its age at "no hand data".
#pragma once
#include <cstdint>

struct XrEyeView {
    float position_m[3];
    float orientation_xyzw[4];
    float fov_lrud[4];
    int32_t rotation_q12[9];
    int32_t translation[3];
    int32_t projection_q16[4];
};

struct XrStatus {
    uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
    int32_t result;
    char stage[32];            // empty: no enable request ran yet
    char runtime[64];
    char last_failure[128];
    int32_t last_failure_result;
    uint32_t view_flags;
    uint64_t waits, submitted, empty, failures, predicted_time;
    double ipd_m, units_per_meter;
    int32_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;
    uint32_t submitted_layer, quad_submitted, submitted_source, native_submitted;
    uint64_t submitted_native_frame;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint64_t losses;
    uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    XrEyeView eyes[2];
};

struct XrInput {
    uint64_t sequence;
    uint32_t synthetic, focused;
    uint32_t active[2];
    float stick[2][2], trigger[2], squeeze[2];
    uint32_t trigger_active[2], squeeze_active[2], buttons[2], buttons_active[2];
};

struct XrHandPose {
    uint32_t active, flags;
    float position_m[3];
    float orientation_xyzw[4];
};
struct XrHandSnapshot {
    uint32_t size;             // the caller sets XR_HAND_SNAPSHOT_SIZE
    uint32_t synthetic;
    uint64_t sequence;
    uint32_t focused, origin_valid;
    uint64_t predicted_time;
    uint32_t age_ms;           // 0xFFFFFFFF: no hand data
    float origin_position_m[3];
    float origin_orientation_xyzw[4];
    XrHandPose pose[2][2];     // per hand, two poses
    uint8_t reserved[32];
};
constexpr uint32_t XR_HAND_SNAPSHOT_SIZE = 240;
static_assert(sizeof(XrHandSnapshot) == XR_HAND_SNAPSHOT_SIZE, "hand snapshot is 240 bytes");

void xr_copy_status(XrStatus* out);
void xr_input_get(XrInput* out);
// Fills the snapshot when its size word is XR_HAND_SNAPSHOT_SIZE; 1 then, else 0.
int xr_hands_get(XrHandSnapshot* out);
// Refused (0) while a render pass runs; otherwise clears the records, sets the stage
// "not_compiled" and succeeds only for on = false.
int openxr_enable(bool on);
void openxr_recenter();      // resets the hand record
void openxr_reset();         // power-on: all zero, no stage (tests)
