/*
 * Answers the OpenXR calls from three static records without a device behind them: the getters
 * copy them out, and enabling, re-centring or resetting rewrites them.
 */
#include "render/openxr_surface.h"

#include <cstring>

#include "render/render_pass_state.h"

namespace {

XrStatus status{};
XrInput input{};
XrHandSnapshot hands{};
uint64_t hand_sequence = 0;

void reset_hands() {
    hands = XrHandSnapshot{};
    hands.size = XR_HAND_SNAPSHOT_SIZE;
    // The counter lives outside the record, so clearing the record does not restart the sequence.
    hands.sequence = ++hand_sequence;
    hands.age_ms = 0xFFFFFFFFu;
}

}  // namespace

void xr_copy_status(XrStatus* out) { *out = status; }
void xr_input_get(XrInput* out) { *out = input; }

int xr_hands_get(XrHandSnapshot* out) {
    if (out->size != XR_HAND_SNAPSHOT_SIZE) return 0;
    *out = hands;
    out->sequence = hand_sequence;
    out->age_ms = 0xFFFFFFFFu;
    out->size = XR_HAND_SNAPSHOT_SIZE;
    return 1;
}

int openxr_enable(bool on) {
    // A refusal here leaves all three records untouched.
    if (render_pass_active() || status.frame_open) return 0;
    input = XrInput{};
    reset_hands();
    status = XrStatus{};
    std::strcpy(status.stage, "not_compiled");
    return on ? 0 : 1;
}

void openxr_recenter() { reset_hands(); }

void openxr_reset() {
    status = XrStatus{};
    input = XrInput{};
    hands = XrHandSnapshot{};
    hand_sequence = 0;
}
