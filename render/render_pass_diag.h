// What the render passes report to the diagnostics: the statistics block, the present-side
// counters, the admission plan, availability, and the dump and refusal switches the debug
// commands set. NOT YET BUILT: no pass runs, so every record is zero, the availability is 0,
// arming a dump and forcing refusals change nothing.
#pragma once
#include <cstdint>

struct PassFailure {
    char reason[64];   // empty: no failure recorded
    uint64_t attempt, plan, guest_cycle;
    uint32_t status, alpha_q16, struct_size;
    uint32_t rect[4];  // x, y, w, h
    char gl_reason[64], gl_resource[64];
    uint32_t gl_status;
    int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h;
    int32_t generation_rect[4];
    uint32_t fbo_status, gl_error_before, gl_error;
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
uint64_t pass_journaled();
uint64_t pass_image_textures(uint64_t* bytes);
uint32_t pass_availability();          // of frame passes
uint32_t local_view_availability();    // of local-view passes
uint64_t pass_backups_reused();
void pass_dump_arm(const char* path, int count);   // count <= 0 or an empty path disarms
void pass_force_refuse(bool on);
