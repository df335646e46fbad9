// Frame generation planning and pacing: how many in-between frames fit the time a real frame
// leaves over, when each is shown, and the records that keep that decision stable (failure
// backoff, generation-cost window with its probe, slot ceiling, late guest check).
// Times are seconds unless marked ns. The records are written on the render thread and read by
// the statistics without a lock, so their words are relaxed atomics; a reader may see a mix of
// old and new fields.
#pragma once
#include <atomic>
#include <cstdint>

// The executor's constants.
constexpr int kFramegenCadenceStart = 15;
constexpr double kFramegenCadencePeriod = 2.0;
constexpr double kFramegenWindowBaseHold = 2.0, kFramegenWindowMaxHold = 16.0;
constexpr double kFramegenBackoffBase = 0.5, kFramegenBackoffMax = 8.0, kFramegenBackoffWindow = 2.0;
constexpr double kFramegenReprojBackoffBase = 0.1, kFramegenReprojBackoffMax = 1.0, kFramegenReprojBackoffWindow = 1.0;
constexpr double kFramegenBudgetShare = 0.85;

// A word written by one thread and read by others without a lock.
template <typename T>
struct FramegenWord {
    std::atomic<T> v{};
    T get() const { return v.load(std::memory_order_relaxed); }
    void set(T x) { v.store(x, std::memory_order_relaxed); }
};

struct FramegenBackoff {
    FramegenWord<double> until;     // generation stays off before this; -1e30 when never armed
    FramegenWord<double> hold;      // current hold-off
    FramegenWord<double> last_end;  // end of the previous hold-off
    FramegenWord<double> base, max, window;
    FramegenWord<int32_t> trips;
    FramegenWord<const char*> last_reason;
};

struct FramegenWindow {
    FramegenWord<double> average;  // smoothed cost of one generated frame, 0 until sampled
    FramegenWord<int32_t> samples, cold, probes;
    FramegenWord<int32_t> skip;  // samples still to drop
    FramegenWord<int32_t> probe_pending;
    FramegenWord<double> over_since;  // first seen over budget, -1 when not
    FramegenWord<double> probe_start;
    FramegenWord<double> hold;  // time over budget before a probe
    FramegenWord<double> base_hold, max_hold;
    FramegenWord<int32_t> clamp;  // limit a sample to 4x the average before smoothing
};

struct FramegenCadence {
    FramegenWord<int32_t> index;  // current slot ceiling
    FramegenWord<int32_t> end;    // highest ceiling
    FramegenWord<double> next;    // time of the next step up, -1e30 when unset
    FramegenWord<double> period;
};

struct FramegenLateCheck {
    FramegenWord<double> expected;  // when the next host frame is due
    FramegenWord<int32_t> started;
};

// The process's records, shared by the executor, the failure reporter and the statistics.
extern FramegenBackoff framegen_backoff;
extern FramegenWindow framegen_window;
extern FramegenCadence framegen_cadence;
extern FramegenLateCheck framegen_late;
void framegen_plan_reset();  // records as never built

// The clock of frame generation's schedule, the render thread's frame timing and the hold-offs:
// the monotonic clock, or a test's own clock.
extern uint64_t (*framegen_clock_ns)();

int framegen_presents_per_frame(double frame_time, double refresh);
double framegen_present_rate(double frame_time, double refresh);
double framegen_frame_interval(double frame_time, double rate, int presents);
// Frames to generate for one real frame: real cost c, slot cost d (0 = unknown), budget share e,
// slot ceiling f.
int framegen_slots_in_budget(double frame_time, double rate, double real_cost, double slot_cost, double share,
                             int ceiling);
uint64_t framegen_next_deadline(uint64_t previous_ns, uint64_t now_ns, uint64_t interval_ns);
double framegen_phase(uint64_t elapsed_ns, uint64_t interval_ns, uint64_t frame_time_ns);

void framegen_backoff_init(FramegenBackoff* b, double base, double max, double window);
double framegen_backoff_arm(FramegenBackoff* b, double now, const char* reason);
bool framegen_over_threshold(const FramegenBackoff* b, double now);

void framegen_window_init(FramegenWindow* w, double base_hold, double max_hold);
void framegen_window_note(FramegenWindow* w, int n);
void framegen_cooldown_step(FramegenWindow* w, double sample, double budget);
double framegen_rate_limit(FramegenWindow* w, double now, double budget);

void framegen_cadence_init(FramegenCadence* c, int n, double period);
void framegen_cadence_limit(FramegenCadence* c, int n, double now);
int framegen_cadence_advance(FramegenCadence* c, double now);

bool framegen_late_check(FramegenLateCheck* r, double now, double period, double tolerance);
