// The frame-pass planner: how many frame passes one guest frame gets and at which positions
// (16.16 fractions of the guest frame), from the present cadence of temporal interpolation, a
// time budget built from what presents and passes cost since the last plan, and a running
// estimate of one pass's cost. Beside it the frame-pass service that plans and runs the passes of
// one frame and the call that puts interpolation into hold mode with pass images.
#pragma once
#include <cstdint>

#include "render/passes/render_pass_run.h"

constexpr int PASS_PLAN_MAX = 16;

// What the planner reads of the present cadence (ticks of the performance counter).
struct PassCadence {
    double frame_end;     // time base: the current guest frame's end
    double next_due;      // the next present
    double period;        // present period
    double guest_rate;    // guest frames per second
    int32_t capture_w, capture_h;
    uint64_t cadence_runs;   // total so far
    double present_cost_average;
};
// The cadence source; the default reads temporal interpolation. Tests install their own.
extern void (*pass_cadence_read)(PassCadence* out);
void pass_cadence_read_default(PassCadence* out);

struct PassPlanInput {
    double first, step, base, span, cost, budget;
    uint32_t max;
};

struct PassCostEstimator {
    double estimate;
    double first[3];
    uint32_t samples, skipped, plans_since_sample, backoff;
    double remembered;
    int32_t capture_w, capture_h;
};

struct FramePassServiceRequest {
    uint32_t size;     // at least 20
    uint32_t frames;   // 1..8
    uint32_t offset;   // 0..8
    uint16_t x, y, w, h;
};
static_assert(sizeof(FramePassServiceRequest) == 20);

int32_t frame_pass_service(CpuContext* cpu, const FramePassServiceRequest* request, RenderPassCallback callback,
                           void* data);
int32_t frame_pass_interpolation_enable(const char* package_id, const char* feature_id, const char* option,
                                        int32_t flip_shown);
uint32_t frame_pass_plan(uint32_t frames, uint32_t offset, uint32_t* positions, uint32_t capacity);
uint32_t pass_plan(uint32_t frames, uint32_t offset, uint32_t* positions, uint32_t capacity, uint32_t* wanted);
uint32_t pass_plan_positions(const PassPlanInput& in, uint32_t* positions, uint32_t* candidates);
double pass_budget_ticks(double spare, double prior_pass, double span, double fraction);
void pass_note_present_time(uint64_t ticks);   // presents of generated or blended frames

void pass_cost_sample(PassCostEstimator* e, double ticks, int skip);
double pass_cost_estimate(const PassCostEstimator* e);
int32_t pass_cost_probe_due(PassCostEstimator* e);
double present_cost_average(double old, double sample);

// PSX_RENDER_PASS_BUDGET, read once: 5..100 percent, else 80.
uint32_t pass_budget_percent();
uint64_t pass_cost_us();          // the shared estimator's estimate in microseconds
uint64_t pass_cost_rewarms();     // probes that re-measured the cost
void pass_planner_reset();        // tests: estimator, accumulators, statistics and the switch
