// What the render passes report to the diagnostics: the statistics block (render_pass_run.cpp),
// the generation counters (pass_generations.cpp), the admission plan, availability, and the dump
// and refusal switches the debug commands set; the admission record of the frame-pass planner
// (pass_planner.cpp).
#pragma once
#include <cstdint>

// The GL side's diagnostics of the last begin (reported as "gl" in the failure record).
struct PassGlDiag {
    char reason[64], resource[64];
    uint32_t status;
    int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h;
    int32_t generation_rect[4];
    uint32_t fbo_status, gl_error_before, gl_error;
};

struct PassFailure {
    char reason[64];   // empty: no failure recorded
    uint64_t attempt, plan, guest_cycle;
    uint32_t status, alpha_q16, struct_size;
    uint32_t rect[4];  // x, y, w, h
    PassGlDiag gl;
};

struct RenderPassStats {
    uint64_t plans, planned, wanted, refused, passes, aborted, discarded, watchdog, vram_leaks,
        nesting_repairs, device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t verify_checks, verify_mismatch;
    uint64_t dropped[6];   // spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    int32_t disabled;
    uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
    uint64_t spans, span_failures, local_views, local_attempts;
    char abort_detail[512];
    PassFailure last_failure;
};

struct PassDiag {
    uint64_t promotions, pass_presents, blended_presents, expired, late_presents, unmatched_flips,
        early_presents, cost_us, cost_rewarms, frame_images;
};

struct PassPlanStats {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
};

void render_pass_stats_copy(RenderPassStats* out);
void pass_diag(PassDiag* out);
void pass_plan_stats(PassPlanStats* out);
// The cost of a frame pass in performance-counter ticks, fed to the planner's estimator; the
// notes are counted.
void pass_note_cost(uint64_t ticks);
uint64_t pass_cost_notes();
uint64_t pass_journaled();
uint64_t pass_image_textures(uint64_t* bytes);
uint32_t pass_availability();          // of frame passes
uint32_t local_view_availability();    // of local-view passes
uint64_t pass_backups_reused();
// path: relative to the diagnostics folder, without ".."; the count kept (0: disarmed).
int pass_dump_arm(const char* path, int count);
void pass_force_refuse(bool on);
