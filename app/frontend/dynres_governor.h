// The main-thread dynamic-resolution governor: while rendering runs on the emulation thread it
// sums each host frame's busy time into short windows, steps the internal-resolution level down
// when the host is busy and up when a higher level is predicted to fit, checks every step in the
// windows after it, learns how much of the load follows the pixel count, and keeps per-level
// cooldowns so that a level that just failed is not tried again at once. Times are seconds of
// the caller's clock (the performance counter in the program, a scripted clock in tests).
#pragma once
#include <cstdint>

constexpr int kDynresMaxLevel = 32;
constexpr double kDynresNever = -1e9;   // "no time recorded"

struct DynresGovernorParams {
    double window_s;            // window length, seconds of guest period summed
    double late_factor;         // a frame is late above this x period (the long-frame factor)
    double gap_factor;          // a frame above this x period is a gap
    double gap_hold_s;
    double busy_load;
    int32_t busy_late;          // late frames needed with a busy load
    double high_load;           // two windows above it force a step down
    double target_load;         // target when choosing the lower level
    double down_interval_s;     // minimum seconds between down steps
    int32_t late_override;      // late frames that override that minimum
    double min_achieved;        // minimum achieved fraction of a predicted reduction
    double undo_delay_s;
    double block_first_s, block_max_s, block_fresh_s;
    double up_max_predicted;    // highest predicted load at level + 1 that earns up credit
    double up_credit_s;
    double up_wait_after_up_s, up_wait_after_down_s;
    double relapse_s;
    double cooldown_first_s, cooldown_max_s, cooldown_reset_s;
    double share_init, share_rate;
    double switch_cost_init_s;
};

// Per-level entry times and cooldowns, and the down-step block; both governors keep one.
struct DynresLevelBook {
    double up_time[kDynresMaxLevel + 1];         // last up step into the level, kDynresNever none
    double blocked_until[kDynresMaxLevel + 1];
    double cooldown[kDynresMaxLevel + 1];
    double block_until, block_len, last_failed_down;
};

struct DynresPendingStep {
    bool active;
    int32_t from, to, windows_since;
    bool up;
    double load_before, predicted;
};

struct DynresGovernor {
    DynresGovernorParams p;
    int32_t floor, ceiling, level, forced;
    double share;
    double sum_period, sum_busy, sum_frame;
    int32_t frames, late;
    double last_load, last_fps;
    int32_t last_late;
    bool window_closed;
    double prev_load;
    double hold_until;
    double up_credit;
    bool up_ready;
    double last_change, last_down;
    bool last_change_up;
    DynresLevelBook book;
    DynresPendingStep pending;
    int32_t undo_level;      // 0 none
    double undo_time;
    double switch_cost_s;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* decision;
    double decision_time;
};

// The global governor the host frame feeds while rendering runs on the emulation thread.
extern DynresGovernor dynres_gov;

void dynres_governor_default_params(DynresGovernorParams* out);
// params null: the defaults. Floor and ceiling are limited to 1..32 with floor <= ceiling, the
// level to floor..ceiling.
void dynres_governor_init(DynresGovernor* g, const DynresGovernorParams* params, int floor, int ceiling, int start);
// One host frame of dynres_gov: the level to use.
struct DynresFrameSample {
    double period_s, frame_s, busy_s;
    int32_t hold;
};
int dynres_governor_frame(double now, const DynresFrameSample* sample);
// A transition: no measuring before now + hold_s; the open window is dropped.
void dynres_governor_note_transition(double now, double hold_s);
// Level below 1 releases the force and keeps the level; else forces the clamped level. Answers
// the level.
int dynres_force_legacy(DynresGovernor* g, int level);
double dynres_governor_cooldown_left(const DynresGovernor* g, int level, double now);
double dynres_governor_down_block_left(const DynresGovernor* g, double now);
// Moves the smoothed level-switch cost 30% towards a positive sample; answers the old value.
double dynres_cost_smooth(DynresGovernor* g, double seconds);

// What both governors share.
// ceiling := clamp(ceiling, 1, 32), floor := clamp(floor, 1, ceiling), level := clamp(start, floor, ceiling)
void dynres_limit_range(int floor, int ceiling, int start, int32_t* out_floor, int32_t* out_ceiling, int32_t* level);
// Below 1: releases (forced 0, level kept) and answers false; else level and forced := the
// clamped level, answering true.
bool dynres_force_level(int level, int floor, int ceiling, int32_t* current, int32_t* forced, const char** decision);
// predicted(from -> to) = load x (to^2 / from^2 x share + (1 - share))
double dynres_predicted_load(double load, int from, int to, double share);
void dynres_book_init(DynresLevelBook* b, double first_cooldown, double first_block);
// A down step was useless: down steps are blocked, for longer when it happens again soon.
void dynres_book_block_down(DynresLevelBook* b, double now, double first, double longest, double fresh_after);
// Leaving level downwards: a level entered by an up step less than relapse_s ago is barred for its
// cooldown, which doubles up to longest. Answers whether it was a relapse.
bool dynres_book_leave(DynresLevelBook* b, int level, double now, double relapse_s, double longest);
// The current level entered more than reset_age ago gets its first cooldown back.
void dynres_book_age(DynresLevelBook* b, int level, double now, double reset_age, double first);
double dynres_book_cooldown_left(const DynresLevelBook* b, int level, double now);
// The share moves by rate towards what the step showed (limited to 0.1..0.95).
void dynres_learn_share(double* share, double rate, double load, double before, int from, int to);
