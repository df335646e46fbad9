// The OpenXR head-set surface as the rest of the system sees it. No OpenXR runtime is part of this
// build: every operation answers the fixed value that sends its caller down the ordinary OpenGL
// path. The operations still check their arguments and keep their records, so the diagnostics
// report a consistent "not_compiled" state. An enable request clears the records and records that
// stage; only switching the surface off succeeds. The XR sequence rises on every reset of the hand
// snapshot (enable, re-centre, input poll, GL shutdown).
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
    char stage[32];            // "not_compiled": no OpenXR runtime in this build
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
    uint32_t size;             // XR_INPUT_SIZE
    uint32_t reserved;
    uint64_t sequence;
    uint32_t synthetic, focused;
    uint32_t active[2];
    float stick[2][2], trigger[2], squeeze[2];
    uint32_t trigger_active[2], squeeze_active[2], buttons[2], buttons_active[2];
};
constexpr uint32_t XR_INPUT_SIZE = 96;
static_assert(sizeof(XrInput) == XR_INPUT_SIZE, "input record is 96 bytes");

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
    int32_t tracked_index;     // -1: no tracked controller
    float origin_position_m[3];
    float origin_orientation_xyzw[4];
    XrHandPose pose[2][2];     // per hand, two poses
    uint8_t reserved[28];
};
constexpr uint32_t XR_HAND_SNAPSHOT_SIZE = 240;
static_assert(sizeof(XrHandSnapshot) == XR_HAND_SNAPSHOT_SIZE, "hand snapshot is 240 bytes");

void xr_copy_status(XrStatus* out);
void xr_input_get(XrInput* out);
// Fills the snapshot when its size word is XR_HAND_SNAPSHOT_SIZE; 1 then, else 0.
int xr_hands_get(XrHandSnapshot* out);
int xr_status_nonzero();   // any of compiled, enabled, initialized, running: never here
// Refused (0) while a render pass runs or an XR frame is open; otherwise clears the records, sets
// the stage "not_compiled" and succeeds only for on = false.
int openxr_enable(bool on);
uint64_t openxr_recenter();   // resets the hand snapshot; the new XR sequence
int openxr_quad();            // 0
// 0 unless a runtime is compiled in; the arguments are still checked and kept when valid.
int openxr_native_surface(double distance, double width, double scale);
// Frame begin: 0 always; remembers the published stereo pair when the arguments pass.
int openxr_begin(uint32_t width, uint32_t height, uint64_t time);
int openxr_view();            // 0
// Polls the input: 0 while a pass runs or when record->size is not 96; else 1 with the record.
int openxr_input(XrInput* record);
int openxr_hands(XrHandSnapshot* record);
int openxr_end(int submit);   // frame end: 0
void xr_reset();              // at GL shutdown
void xr_present_mirror(uint64_t host_frame);
// Whether the XR runtime reports that its session runs: never without a runtime.
int xr_running();
// The native-surface copy of a present: the runtime would hand copy a swapchain texture of
// width x height; with no runtime nothing is asked of it.
using XrMirrorCopy = bool (*)(void* context, uint32_t target_texture, int32_t width, int32_t height);
void xr_native_surface_copy(int32_t width, int32_t height, XrMirrorCopy copy);
// The blit the XR frame end would make of one published eye into a target texture; 1 on success.
int openxr_end_blit(int eye, uint32_t target_texture, int32_t width, int32_t height);
// The native-surface request as stored, and the pair id remembered at the last frame begin.
struct XrNativeSurface {
    int wanted, armed;
    double distance, width, scale;
    uint64_t begin_pair_id;
};
void xr_native_surface_get(XrNativeSurface* out);
void openxr_reset();         // power-on: all zero but the stage "not_compiled" (tests)
