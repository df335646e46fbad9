/*
 * Collects the front end's services in one table of functions and registers it with the
 * diagnostics. Most entries point straight at functions of other modules, while small adapters
 * here reshape FMV state and present records into the types the debug side reads. The resize,
 * debug-key and quit services are also implemented here.
 */
#include "app/frontend/frontend_window.h"

#include <cstdio>

#include "app/frontend/frontend_frame.h"
#include "app/frontend/frame_present.h"
#include "app/frontend/frontend_debug_video.h"
#include "app/frontend/host_close.h"
#include "app/frontend/host_menus.h"
#include "app/frontend/host_window.h"
#include "runtime/trace/launch_timing.h"
#include "app/frontend/present_shot.h"
#include "app/frontend/memory_samples.h"
#include "diagnostics/commands/debug_frontend.h"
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

// Copies record n into the debug layout. When the ring does not have it, the result is 0 and out
// is left untouched.
int present_record_get(uint64_t n, DebugPresentRecord* out) {
    PresentRingEntry e{};
    if (!present_ring_get(n, &e)) return 0;
    *out = DebugPresentRecord{};
    out->frame = e.stamp;
    out->src_w = uint16_t(e.display_width);
    out->src_h = uint16_t(e.rows);
    out->out_w = uint16_t(e.output_width);
    // Two figures are packed into one halfword, the first in the low byte: 0x34 and 0x12 give
    // 0x1234.
    out->nw_extra = uint16_t(e.ws_figures[0] | e.ws_figures[1] << 8);
    out->kind = e.kind;
    out->canonical = e.fallback;
    out->game_mode = e.game_mode;
    out->present_native_43 = e.native_43;
    out->since_tag = e.counter_delta;
    out->gte_verts = e.counters[0];
    out->ovh_prims = e.counters[1];
    out->backdrop_veto = e.flag;
    return 1;
}
}  // namespace

int frontend_set_window_size(int w, int h) {
    if (!host_window || w < 64 || h < 64 || w > 16384 || h > 16384) return 0;
    sdl_window_set_size(host_window, w, h);
    return 1;
}

int debug_key_stub(char, char* buffer, size_t capacity) {
    // A null buffer or zero capacity writes nothing. Otherwise the text is cut but still
    // terminated: capacity 12 leaves "unavailable".
    if (buffer && capacity > 0) std::snprintf(buffer, capacity, "%s", "unavailable (debug tools not built)");
    return 0;
}

// The debug server's quit: the one host shutdown path with the origin the command recorded.
static void debug_quit() { host_close_exit_as("tcp_quit"); }

void frontend_register_debug_services() {
    // Starting from an initialised table keeps a service that is not assigned here from holding a
    // garbage pointer.
    DebugFrontendOps ops{};
    ops.set_window_size = frontend_set_window_size;
    ops.get_scanlines = frontend_get_scanlines;
    ops.set_scanlines = frontend_set_scanlines;
    ops.memory_samples_json = memory_samples_json;
    ops.launch_timings_read = launch_timings_read;
    ops.launch_stage_name = launch_stage_name;
    ops.debug_key = debug_key_stub;
    ops.fmv_state = fmv_state_for_debug;
    ops.present_ring_count = present_ring_count;
    ops.present_ring_get = present_record_get;
    // A call through this entry does not come back: the process ends inside host_close_exit_as.
    ops.quit = debug_quit;
    ops.present_shot_request = present_shot_request;
    ops.present_shot_seq = present_shot_seq;
    ops.present_shot_result = present_shot_result;
    // Adds the video entries to the same table, so it has to run before the table is handed over.
    frontend_debug_video_ops(&ops);
    debug_frontend_register(ops);
}
