/*
 * Connects the debug service to the front end's window, scanline, memory, launch-timing and FMV
 * functions by filling one table and registering it. The debug-key entry answers only that its
 * tools are not built.
 */
#include "app/frontend_window.h"

#include <cstdio>

#include "app/frontend_frame.h"
#include "app/host_menus.h"
#include "app/host_window.h"
#include "app/launch_timing.h"
#include "app/memory_samples.h"
#include "diagnostics/debug_frontend.h"
#include "platform/sdl_window.h"

namespace {
size_t launch_timings_read(LaunchTimingSample* out, uint64_t* seqs, size_t max, uint64_t* total,
                           uint64_t* overwritten) {
    return launch_timing_read(out, seqs, max, total, overwritten);
}

void fmv_state_for_debug(FrontendFmvState* out) {
    *out = FrontendFmvState{};
    frontend_fmv_state_get(&out->auto_skip, &out->total_table, &out->movie_id, &out->no_xa_hold, &out->config_path);
}
}  // namespace

int frontend_set_window_size(int w, int h) {
    // Both sides must lie in 64 to 16384, ends included: 64 x 64 is accepted, while 63 x 480
    // leaves the window as it is and answers 0.
    if (!host_window || w < 64 || h < 64 || w > 16384 || h > 16384) return 0;
    sdl_window_set_size(host_window, w, h);
    return 1;
}

int debug_key_stub(char, char* buffer, size_t capacity) {
    // A null or zero-sized buffer is skipped; a short one gets a cut but terminated text.
    if (buffer && capacity > 0) std::snprintf(buffer, capacity, "%s", "unavailable (debug tools not built)");
    return 0;
}

void frontend_register_debug_services() {
    // Zero-initialised, so members not assigned below stay null.
    DebugFrontendOps ops{};
    ops.set_window_size = frontend_set_window_size;
    ops.get_scanlines = frontend_get_scanlines;
    ops.set_scanlines = frontend_set_scanlines;
    ops.memory_samples_json = memory_samples_json;
    ops.launch_timings_read = launch_timings_read;
    ops.launch_stage_name = launch_stage_name;
    ops.debug_key = debug_key_stub;
    ops.fmv_state = fmv_state_for_debug;
    debug_frontend_register(ops);
}
