/*
 * Owns one pacing record and one present interval and lends them to the interpolation code as a
 * table of captureless lambdas, so both records stay private to this unit.
 */
#include "app/frontend/interp_pacing.h"

#include "app/frontend/frame_pacing.h"
#include "render/present/present_interp.h"

namespace {

PacingRecord cadence{};
PresentInterval interval{};

}  // namespace

// Both records are cleared before the table is filled, so a repeated call restarts the cadence.
// Adding 0.5 before the cast rounds window_start: 99.6 gives 100.
void interp_pacing_install() {
    pacing_record_clear(&cadence);
    present_interval_init(&interval);
    interp_pacing_ops = InterpPacingOps{
        [](uint64_t now, uint64_t freq, double guest_hz, double present_hz, double lo, double hi) {
            return pacing_record_sync(&cadence, now, freq, guest_hz, present_hz, lo, hi);
        },
        [](uint64_t now, uint64_t* time, float* weight) { return pacing_record_step(&cadence, now, time, weight); },
        [] { return pacing_record_deadline(&cadence); },
        [] { pacing_record_clear(&cadence); },
        [] { present_interval_init(&interval); },
        [](int new_frame, double* lo, double* hi) { present_interval_choose(&interval, new_frame, lo, hi); },
        [] { return uint64_t(cadence.window_start + 0.5); },
        [](uint64_t now, double limit, uint64_t* time) { return pacing_record_take_due(&cadence, now, limit, time); },
        [] { pacing_record_skip(&cadence); },
    };
}
