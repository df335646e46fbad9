// NOT YET BUILT: the host frame reports, the frame-end stamp and the post-load probe are
// absent: nothing is reported and the performance diagnostics are off.
#include "app/frame_reports.h"

#include "runtime/core/seam_log.h"

void frame_reports_run() { seam_note("frame_reports_run"); }
bool perf_diagnostics_on() {
    seam_note("perf_diagnostics_on");
    return false;
}
void perf_diagnostics_add_pacer_ticks(uint64_t) { seam_note("perf_diagnostics_add_pacer_ticks"); }
void frame_report_add_pacer_ticks(uint64_t) { seam_note("frame_report_add_pacer_ticks"); }
void frame_end_stamp() { seam_note("frame_end_stamp"); }
void post_load_probe_frame(int, int) { seam_note("post_load_probe_frame"); }
