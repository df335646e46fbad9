/*
 * Answers the debug commands' video and turbo requests from live front-end state.
 * frontend_debug_video_ops puts the functions into the service table, with small adapters where
 * the table wants a struct or a function instead of separate pointers or a variable. The one value
 * kept here is the forced level; the current level is read back from the renderer on each call, so
 * answers show what it reports and not what was asked for.
 */
#include "app/frontend_debug_video.h"

#include <algorithm>
#include <cstdio>

#include "app/host_window.h"
#include "app/runtime_settings.h"
#include "app/turbo_loads.h"
#include "diagnostics/debug_frontend.h"
#include "platform/sdl_window.h"
#include "render/gl_dynres.h"

namespace {

int forced_level = 0;   // 0: the governor picks the level

int32_t current_level() {
    RenderScaleState state{};
    dynres_scale_state(&state);
    return int32_t(state.scale);
}

void dynres_info_op(DebugDynresInfo* out) { frontend_dynres_info(&out->on, &out->level, &out->floor, &out->steps); }

void video_info_op(DebugVideoInfo* out) {
    frontend_video_info(&out->preset, &out->reference_lines, &out->requested_scale, &out->hidpi_window,
                        &out->window_w, &out->window_h, &out->drawable_w, &out->drawable_h);
}

// One call both sets and queries: 0 or 1 is stored, while another value such as -1 changes nothing
// and just returns the flag.
int set_switch(uint32_t* flag, int n) {
    if (n == 0 || n == 1) *flag = uint32_t(n);
    return int(*flag);
}
int turbo_loads_op(int n) { return set_switch(&turbo_loads_enabled, n); }
int turbo_audio_sink_op(int n) { return set_switch(&turbo_audio_sink_enabled, n); }
uint64_t turbo_frames_op() { return turbo_frames; }
int turbo_audio_sink_active_op() { return int(turbo_audio_sink_active); }
uint64_t discarded_op() { return turbo_discarded_spu_frames; }
int load_transition_op(uint64_t n, DebugLoadTransition* out) {
    LoadTransition r{};
    // The output is left untouched when record n is not held.
    if (!load_transitions_get(n, &r)) return 0;
    *out = DebugLoadTransition{r.frame, r.host_ms, r.read, r.load, r.turbo, r.load_run};
    return 1;
}

}  // namespace

int frontend_dynres_force(int level) {
    const int ceiling = dynres_max_scale();
    // Tested before the release branch, so without a scale step even level 0 answers -1 and the
    // stored force stays.
    if (ceiling < 1) return -1;
    if (level <= 0) {
        forced_level = 0;
    } else {
        // With a ceiling of 4, a request for 9 stores and requests 4; the answer is then the level
        // the renderer reports.
        forced_level = std::clamp(level, 1, ceiling);
        dynres_request_scale(forced_level);
    }
    return current_level();
}

void frontend_dynres_info(int32_t* on, int32_t* level, int32_t* floor, int32_t* steps) {
    // The ceiling also guards the clamp below, whose low bound must not exceed its high bound. A
    // configured minimum of 6 under a ceiling of 4 gives a floor of 4.
    const int ceiling = dynres_max_scale();
    *on = ceiling > 0 ? 1 : 0;
    *level = current_level();
    *floor = ceiling > 0 ? std::clamp<int32_t>(runtime_settings.dynamic_resolution_min, 1, ceiling) : 0;
    *steps = ceiling;
}

size_t frontend_dynres_json(char* text, size_t size) {
    if (!text || size == 0) return 0;
    int32_t on = 0, level = 0, floor = 0, steps = 0;
    frontend_dynres_info(&on, &level, &floor, &steps);
    RenderScaleState s{};
    dynres_scale_state(&s);
    const int n = std::snprintf(text, size,
                                "\"enabled\":%d,\"level\":%d,\"floor\":%d,\"steps\":%d,\"forced\":%d,\"pending\":%d,"
                                "\"rescales\":%llu,\"deferred\":%llu,\"refused\":%llu,\"last_ms\":%.3f,\"last_rects\":%d",
                                on, level, floor, steps, on ? forced_level : 0, s.pending, (unsigned long long)s.steps,
                                (unsigned long long)s.deferred, (unsigned long long)s.refused, s.last_ms, s.last_rects);
    if (n < 0) return 0;
    // snprintf returns the length the whole text would need. If that is 200 and the buffer holds
    // 64 bytes, 63 characters were written and 63 is returned.
    return std::min(size_t(n), size - 1);
}

void frontend_video_info(int32_t* preset, int32_t* reference_lines, int32_t* requested_scale, int32_t* hidpi,
                         int32_t* window_w, int32_t* window_h, int32_t* drawable_w, int32_t* drawable_h) {
    *preset = runtime_settings.internal_resolution;
    *reference_lines = runtime_settings.resolution_reference_lines;
    *requested_scale = runtime_settings.supersampling;
    // Without a window the sizes stay 0 and the HiDPI flag is 0. A 1280 x 720 window with a 2560 x
    // 1440 drawable sets the flag.
    int w = 0, h = 0, dw = 0, dh = 0;
    if (host_window) {
        sdl_window_get_size(host_window, &w, &h);
        sdl_window_get_size_pixels(host_window, &dw, &dh);
    }
    *window_w = w;
    *window_h = h;
    *drawable_w = dw;
    *drawable_h = dh;
    *hidpi = (dw > w || dh > h) ? 1 : 0;
}

// Members outside the video and turbo group keep what the caller put there.
void frontend_debug_video_ops(DebugFrontendOps* ops) {
    ops->dynres_force = frontend_dynres_force;
    ops->dynres_info = dynres_info_op;
    ops->dynres_json = frontend_dynres_json;
    ops->video_info = video_info_op;
    ops->turbo_loads = turbo_loads_op;
    ops->turbo_frames = turbo_frames_op;
    ops->turbo_audio_sink = turbo_audio_sink_op;
    ops->turbo_audio_sink_active = turbo_audio_sink_active_op;
    ops->turbo_discarded_spu_frames = discarded_op;
    ops->load_transitions_count = load_transitions_count;
    ops->load_transitions_get = load_transition_op;
}

void frontend_dynres_force_reset() { forced_level = 0; }
