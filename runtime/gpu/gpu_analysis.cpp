// Per-frame analysis on the GPU side. The vertical-split ages advance here at every VBlank;
// the evidence, coverage, packet tables and the split-screen repeat pass serve the widescreen
// engine and have nothing to do while widescreen is off, so their bodies are empty until the
// per-frame analysis is built.
#include "runtime/gpu/gpu_analysis.h"

int32_t gpu_repeat_pass = -1;

namespace {

struct SplitState {
    uint8_t left_drawn, right_drawn;
    uint16_t frame_w, frame_h;   // display size noted this frame, 0 none
    uint16_t last_w, last_h;
    uint8_t left_age, right_age; // frames since each half was drawn, 255 never
};

SplitState split = {0, 0, 0, 0, 0, 0, 255, 255};
SplitState kept_split = split;

uint8_t age_step(uint8_t age, uint8_t drawn) {
    if (drawn) return 0;
    return age == 255 ? 255 : uint8_t(age + 1);
}

}  // namespace

void gpu_dispatch_analysis(uint8_t) {}

bool gpu_repeat_pass_wanted(uint8_t) { return false; }

void gpu_split_detect() {}

void gpu_split_vblank() {
    if ((split.frame_w | split.frame_h) != 0 &&
        (split.frame_w != split.last_w || split.frame_h != split.last_h)) {
        split.left_age = split.right_age = 255;
        split.last_w = split.frame_w;
        split.last_h = split.frame_h;
    }
    split.left_age = age_step(split.left_age, split.left_drawn);
    split.right_age = age_step(split.right_age, split.right_drawn);
    split.left_drawn = split.right_drawn = 0;
    split.frame_w = split.frame_h = 0;
}

int32_t gpu_vertical_split_active() {
    return split.left_age <= 8 && split.right_age <= 8 ? 1 : 0;
}

void gpu_vertical_split_status(int32_t* active, int32_t* left_age, int32_t* right_age) {
    if (active) *active = gpu_vertical_split_active();
    if (left_age) *left_age = split.left_age;
    if (right_age) *right_age = split.right_age;
}

void gpu_analysis_reset() {}

void gpu_split_reset() { split = SplitState{0, 0, 0, 0, 0, 0, 255, 255}; }

void gpu_analysis_checkpoint_save() { kept_split = split; }

void gpu_analysis_checkpoint_restore() {
    split.left_drawn = kept_split.left_drawn;
    split.right_drawn = kept_split.right_drawn;
    split.frame_w = kept_split.frame_w;
    split.frame_h = kept_split.frame_h;
}
