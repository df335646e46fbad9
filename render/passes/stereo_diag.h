// Stereo pairs: two render passes of kind 1 (eye 0 left, eye 1 right) run from one checkpointed
// guest state. The caller's callback draws each eye, normally by shifting the geometry engine's
// pass translation (pass_set_view_offset) and re-running the frame's drawing. Both eye images are
// captured into a staging bank of textures; when they are consistent the bank is published, and
// the oversize present may show the published pair while it is fresh. Published pairs can be
// dumped as PNG files with a capture record each.
#pragma once
#include <cstdint>

#include "render/passes/render_pass_run.h"

struct StereoStats {
    uint64_t attempts, pairs, refused, failed, shed;
    uint64_t last_pair_id, last_guest_cycle;
    uint64_t eye_cycles[2], eye_hashes[2];
    int32_t eye_view[2][3];
    int32_t last_eye;              // -1: none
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

// The published pair as the diagnostics show it.
struct StereoPublished {
    uint32_t valid;
    uint64_t pair_id, guest_cycle;
    uint32_t width, height, staged_mask, mode;
    uint64_t presents;
};

constexpr int STEREO_CAPTURE_RECORDS = 100;
constexpr uint32_t STEREO_RUNNING = 6;

// 1 when a pair was published. request->position carries the guest frame's length in VBlank
// periods (1..8); the callback is called with the eye (0, 1) as its argument.
int32_t stereo_pair_run(CpuContext* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* data);
uint32_t stereo_availability();   // 6 while a pair runs, else that of kind-1 passes

// The GL side of one eye: begin opens a kind-1 pass over the rectangle; end keeps the eye image in
// the staging bank (1), or answers 0 when ok was set and the image could not be kept.
int32_t stereo_begin(int32_t x, int32_t y, int32_t w, int32_t h, int32_t reuse);
int32_t stereo_end(int32_t eye, int32_t ok);
// Publishes the staging bank when both eyes are in and of one size; 0 otherwise.
int32_t stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t view_offset[2][3]);
void stereo_stage_reset();
void stereo_reset();        // at launch: nothing published, mode 0, no dump, no records
int32_t stereo_set_presentation(int32_t mode);           // 1 for 0 or 1 (kept), else 0
int32_t stereo_set_presentation_checked(int32_t mode);
// Arms writing the next count (at most 100) published pairs under the diagnostics folder. The
// path must be relative and free of ".."; otherwise (or with an empty path or count <= 0) the dump
// count becomes 0. Returns the dump count.
int32_t stereo_dump_arm(const char* path, int32_t count);
int32_t stereo_capture_records(StereoCaptureRecord* out, int32_t max);   // oldest first; the count
void stereo_diag(StereoPublished* out);
void stereo_stats_copy(StereoStats* out);
// 1 when now is not before the pair's cycle and at most 24 VBlank periods after it.
int32_t present_oversize_pair_fresh(uint64_t pair_cycle, uint64_t now, uint64_t vblank_cycles);
// What the oversize present needs of the published pair it may show.
struct StereoPresentPair {
    uint32_t texture[2];
    int32_t eye_w, eye_h;
    int32_t rect[4];   // the pass rectangle it was rendered for
};
// True (with the pair) when presentation mode is 1, a pair is published and fresh, no pass is
// open, its rectangle is width x height, its eyes are width x scale wide and stereo is available.
bool stereo_present_pair(int32_t width, int32_t height, int32_t scale, StereoPresentPair* out);
void stereo_present_counted();
// The published eye's framebuffer and size; false when no pair is published.
bool stereo_published_eye(int32_t eye, uint32_t* framebuffer, int32_t* width, int32_t* height);
void stereo_release_gl();   // context current

// What the render-pass controller tells the pair runner about the eye it runs.
void stereo_eye_checkpoint(int32_t eye, uint64_t guest_cycle, uint64_t digest);
void stereo_eye_view(int32_t eye, int32_t x, int32_t y, int32_t z);
void stereo_eye_fail(const char* reason);   // kept unless a reason is already set
// The staging bank takes the pass rectangle (GL begin of a kind-1 pass).
void stereo_stage_rect(int32_t x, int32_t y, int32_t w, int32_t h);
