// Wall-clock frame pacing: the pacer that holds a host frame to its period when vsync does not,
// the swap-interval choice, and the two cadence records the presentation code uses to present
// more often than the guest makes frames.
#pragma once
#include <cstdint>

// The clock the pacer reads and sleeps on: the platform's performance counter by default;
// tests install a fake one so that no test depends on real time.
struct PacerClock {
    uint64_t (*counter)();
    uint64_t (*frequency)();
    void (*sleep_ms)(uint32_t ms);
};
extern const PacerClock* pacer_clock;
void pacer_clock_default();

struct FramePacer {
    uint64_t deadline;   // performance-counter ticks; 0 = no schedule yet
};

// Waits for the pacer's deadline and schedules the next one period later. With no schedule,
// or 12 or more periods late, it starts a new schedule from now without waiting; later than
// the deadline but less, it keeps the schedule so a late host catches up.
void frame_pacer_wait(FramePacer* pacer, double period_ms);
// Whether the host frame paces: not while the interpolating presenter paces itself, else
// exactly when pacing_frame_ms is above 0.
int frame_pacer_enabled();
// Recomputes the swap interval from the timing values and hands it to the presenters.
void apply_swap_interval();
int swap_interval_choose();   // the interval apply_swap_interval hands on

// Whole milliseconds to sleep before a deadline: the remainder (at most max ticks) less 1 ms,
// and 0 when under 2 ms remain (the pacer spins that last stretch).
uint32_t pacing_sleep_ms_until(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max);

// Interpolated-present cadence (56 bytes, ticks of the performance counter; all 0 =
// unsynchronised).
struct PacingRecord {
    double guest_next;       // end of the current interpolation window
    double present_next;
    double window_start;
    double window_end;
    double present_period;
    double blend_from, blend_to;
};
static_assert(sizeof(PacingRecord) == 56);

void pacing_record_clear(PacingRecord* r);
int pacing_record_sync(PacingRecord* r, uint64_t now, uint64_t freq, double guest_hz,
                       double present_hz, double from, double to);
int pacing_record_sync_default(PacingRecord* r, uint64_t now, uint64_t freq, double guest_hz,
                               double present_hz);
int pacing_record_step(PacingRecord* r, uint64_t now, uint64_t* out_time, float* out_blend);
int pacing_record_take_due(PacingRecord* r, uint64_t now, double limit, uint64_t* out_time);
void pacing_record_skip(PacingRecord* r);
uint64_t pacing_record_deadline(const PacingRecord* r);

// Presents per guest frame, learnt from the last guest frame (12 bytes).
struct PresentInterval {
    uint32_t presents_since_frame;
    uint32_t presents_per_frame;   // 1..4
    uint32_t frames_seen;          // saturating
};
static_assert(sizeof(PresentInterval) == 12);

void present_interval_init(PresentInterval* r);
uint32_t present_interval_choose(PresentInterval* r, int new_frame, double* out_phase,
                                 double* out_next);
int present_params_changed(int a, int b, int c, int d, int e, int f, int g);
