#include "app/frontend/frontend_debug_video.h"

#include <algorithm>
#include <cstdio>

#include "app/frontend/dynres.h"
#include "app/startup/host_bringup.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_window.h"
#include "app/frontend/resolution.h"
#include "app/startup/runtime_settings.h"
#include "app/frontend/turbo_loads.h"
#include "diagnostics/commands/debug_frontend.h"
#include "platform/sdl_window.h"
#include "render/framegen/framegen_settings.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_dynres.h"

namespace {

void dynres_info_op(DebugDynresInfo* out) { frontend_dynres_info(&out->on, &out->level, &out->floor, &out->steps); }

void video_info_op(DebugVideoInfo* out) {
    frontend_video_info(&out->preset, &out->reference_lines, &out->requested_scale, &out->hidpi_window,
                        &out->window_w, &out->window_h, &out->drawable_w, &out->drawable_h);
}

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
    if (!load_transitions_get(n, &r)) return 0;
    *out = DebugLoadTransition{r.frame, r.host_ms, r.read, r.load, r.turbo, r.load_run};
    return 1;
}

}  // namespace

int frontend_dynres_force(int level) {
    if (!dynres_enabled()) return -1;
    const int now = gl_render_thread_on() ? dynres_force(&rt_dynres_gov, level) : dynres_force_legacy(&dynres_gov, level);
    dynres_apply_level(now);
    return now;
}

void frontend_dynres_info(int32_t* on, int32_t* level, int32_t* floor, int32_t* ceiling) {
    RenderScaleState s{};
    dynres_scale_state(&s);
    const bool enabled = dynres_enabled();
    if (on) *on = enabled ? 1 : 0;
    if (level) *level = int32_t(s.scale);
    if (floor) *floor = enabled ? dynres_gov.floor : 0;
    if (ceiling) *ceiling = s.ceiling;
}

size_t frontend_dynres_json(char* text, size_t size) {
    if (!text || size == 0) return 0;
    const bool rt = gl_render_thread_on();
    const bool on = dynres_enabled();
    const double now = dynres_now_s();
    RenderScaleState s{};
    dynres_scale_state(&s);
    const RuntimeSettings& rs = runtime_settings;
    const int requested = rs.dynres_request >= 0 ? rs.dynres_request : rs.dynamic_resolution ? 1 : 0;
    const int lines = int(s.scale) * rs.resolution_reference_lines;
    const DynresLevelBook& book = rt ? rt_dynres_gov.book : dynres_gov.book;
    const int floor = rt ? rt_dynres_gov.floor : dynres_gov.floor;
    const int ceiling = rt ? rt_dynres_gov.ceiling : dynres_gov.ceiling;
    char blocked[256] = "";
    if (on) {
        size_t len = 0;
        for (int l = floor; l <= ceiling && len < 232; ++l) {
            const double left = dynres_book_cooldown_left(&book, l, now);
            if (left <= 0.0) continue;
            const int n = std::snprintf(blocked + len, sizeof blocked - len, "%s\"%d\":%.1f", len ? "," : "", l, left);
            if (n < 0) break;
            len = std::min(len + size_t(n), sizeof blocked - 1);
        }
    }
    const double block_left = std::max(0.0, book.block_until - now);
    const char* transition = host_frame_transition_text();
    int n = 0;
    if (rt) {
        const RtDynresGovernor& g = rt_dynres_gov;
        double cpu_ms = 0.0, gpu_ms = 0.0;
        host_frame_generation_ms(&cpu_ms, &gpu_ms);
        FrameGenStats fg{};
        framegen_get_stats(&fg);
        n = std::snprintf(
            text, size,
            "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
            "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
            "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,"
            "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,\"gpu_frames\":%llu,"
            "\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},\"fast_downs\":%llu,\"descent_armed\":%d",
            on ? 1 : 0, requested, s.ceiling, on ? g.floor : 0, int(s.scale), lines, g.forced, g.last_load,
            1.0 - g.p.budget_margin, g.last_bp, g.last_fps, cpu_ms, gpu_ms, g.guest_bound ? 1 : 0, g.over ? 1 : 0,
            g.share, transition, std::max(0.0, g.hold_until - now), g.decision ? g.decision : "",
            (unsigned long long)g.downs, (unsigned long long)g.ups, (unsigned long long)g.undos,
            (unsigned long long)g.relapses, (unsigned long long)g.windows, (unsigned long long)g.held_windows,
            (unsigned long long)g.guest_bound_windows, (unsigned long long)g.thin_windows, (unsigned long long)s.steps,
            int(s.last_from), s.last_to, s.last_ms, (unsigned long long)fg.frames, (unsigned long long)fg.gpu_frames,
            (unsigned long long)fg.dropped, block_left, blocked, (unsigned long long)g.fast_downs, g.fast_armed ? 1 : 0);
    } else {
        const DynresGovernor& g = dynres_gov;
        n = std::snprintf(
            text, size,
            "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
            "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,"
            "\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
            "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
            "\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
            on ? 1 : 0, requested, s.ceiling, on ? g.floor : 0, int(s.scale), lines, g.forced, g.last_load,
            g.last_late, g.last_fps, g.share, transition, std::max(0.0, g.hold_until - now),
            g.decision ? g.decision : "", (unsigned long long)g.downs, (unsigned long long)g.ups,
            (unsigned long long)g.undos, (unsigned long long)g.relapses, (unsigned long long)g.windows,
            (unsigned long long)g.held_windows, (unsigned long long)s.steps, (unsigned long long)s.deferred,
            int(s.last_from), s.last_to, s.last_ms, dynres_last_interval_ms(), s.last_prep_ms, s.last_seed_ms,
            s.last_rects_ms, s.last_wide_ms, (unsigned long long)s.hr_reallocs, (unsigned long long)s.wide_reallocs,
            g.switch_cost_s * 1000.0, block_left, blocked);
    }
    if (n < 0) return 0;
    return std::min(size_t(n), size - 1);
}

void frontend_video_info(int32_t* preset, int32_t* reference_lines, int32_t* requested_scale, int32_t* hidpi,
                         int32_t* window_w, int32_t* window_h, int32_t* drawable_w, int32_t* drawable_h) {
    int w = 0, h = 0, dw = 0, dh = 0;
    if (host_window) {
        sdl_window_get_size(host_window, &w, &h);
        sdl_window_get_size_pixels(host_window, &dw, &dh);
    }
    if (preset) *preset = internal_resolution_target();
    if (reference_lines) *reference_lines = runtime_settings.resolution_reference_lines;
    if (requested_scale) *requested_scale = runtime_settings.requested_scale;
    if (hidpi) *hidpi = host_handles.high_pixel_density ? 1 : 0;
    if (window_w) *window_w = w;
    if (window_h) *window_h = h;
    if (drawable_w) *drawable_w = dw;
    if (drawable_h) *drawable_h = dh;
}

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
