// The render-thread dynamic-resolution governor: while the render thread draws, the level follows
// what one generated frame costs the render thread against the guest period, and how long the
// emulation thread waited for it (back-pressure). Windows, step checks, learning and per-level
// cooldowns work as in the main-thread governor; a step that did not pay off earns a strike and a
// second one undoes both; right after start-up (or a transition that re-arms it) one step may go
// down by more than a level at once, predicted from the drawn area.
#pragma once
#include <cstdint>

#include "app/frontend/dynres_governor.h"

struct RtDynresParams {
    double window_s;
    double budget_margin;       // over budget at a load of 1 - this
    int32_t over_windows;       // consecutive over-budget windows for a plain step down
    double single_window_load;  // load at which a single window suffices
    double bp_full, bp_idle;    // back-pressure shares: queue full, queue idle
    double guest_slow;          // frames longer than this x period
    double guest_bound_share;   // render share of the frame time below which the guest is the bound
    double up_max_predicted;
    double up_credit_s;
    double change_wait_s;       // wait after any level change before an up step
    double min_achieved;
    double block_first_s, block_max_s, block_fresh_s;
    double strike_expiry_s;
    double relapse_s;
    double cooldown_first_s, cooldown_max_s, cooldown_reset_s;
    double share_init, share_rate;
    double gap_factor, gap_hold_s;
    double min_generated;       // generated frames per guest frame a window needs
    double fast_window_s;       // fast-descent window after arming
    double fast_target_load;
};

struct RtDynresGovernor {
    RtDynresParams p;
    int32_t floor, ceiling, level, forced;
    double share;
    double sum_period, sum_frame, sum_cost, sum_bp, sum_carried;
    int32_t frames, generated;
    double last_load, last_load_net, last_bp, last_fps;
    bool window_closed, guest_bound, over;
    int32_t over_streak;
    double hold_until, up_credit, last_change, last_down;
    DynresLevelBook book;
    DynresPendingStep pending;
    double pending_bp_before;
    bool strike;
    int32_t strike_level;
    double strike_time;
    bool fast_armed, fast_used;
    double fast_deadline;   // kDynresNever: not started (the first window sets it)
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char* decision;
    double decision_time;
};

// The global governor the host frame feeds while the render thread runs.
extern RtDynresGovernor rt_dynres_gov;

struct RtDynresFrameSample {
    double period_s, frame_s;
    int32_t generated;
    double gen_cost_s, backpressure_s;
    int32_t hold;
    double carried_cost_s;
};

void rt_dynres_default_params(RtDynresParams* out);
void rt_dynres_init(RtDynresGovernor* g, const RtDynresParams* params, int floor, int ceiling, int start);
int rt_dynres_frame(double now, const RtDynresFrameSample* sample);
void rt_dynres_note_transition(double now, double hold_s);
void rt_dynres_rearm_fast_descent();
int dynres_force(RtDynresGovernor* g, int level);
double rt_dynres_cooldown_left(const RtDynresGovernor* g, int level, double now);
