// The per-frame 4:3 decision: whether the frame shows the game world (evidence from the GTE, the
// GPU and the configuration), the 3D hold that bridges frames without evidence, and the
// movie/24-bit rule; and the native-wide view handed to the renderer.
#include "runtime/gte/widescreen.h"

#include "platform/env.h"
#include "runtime/core/host_frame.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_engine.h"

namespace {
uint32_t frame_now() { return uint32_t(cur_frame); }

bool force_2d() {
    WidescreenState& s = ws_state;
    if (s.force_2d_env < 0) {
        // Read once per engine reset (the reset forgets the cached reading).
        static EnvSwitch sw{"PSX_WS_FORCE_2D", EnvRule::FirstChar1};
        env_switch_forget(sw);
        s.force_2d_env = env_switch(sw) ? 1 : 0;
    }
    return s.force_2d_env == 1;
}

// Step 1 of the game-mode test: the gated local viewport with both halves drawn recently.
bool local_viewport_says_world(bool* applies) {
    *applies = ws_state.local_viewport_active && ws_state.local_viewport_gate && gpu_split_halves_recent();
    return *applies && gpu_local_viewport_state_matches();
}
}  // namespace

void ws_note_gte_vertices(uint32_t n) {
    WidescreenState& s = ws_state;
    const uint32_t f = frame_now();
    if (f != s.vertex_frame) {
        s.gte_verts = f == s.vertex_frame + 1 ? s.frame_vertices : 0;
        s.vertex_frame = f;
        s.frame_vertices = 0;
    }
    s.frame_vertices += n;
    if (s.gte_game_mode && s.frame_vertices >= 3) s.last_gte_active_frame = f;
    if (s.frame_vertices >= 48 && f != s.last_gte_busy_frame) {
        if (f == s.last_gte_busy_frame + 1) s.last_world3d_frame = f;   // two busy frames in a row
        s.last_gte_busy_frame = f;
    }
}

bool ws_game_mode() {
    const WidescreenState& s = ws_state;
    const uint32_t f = frame_now();
    if (s.mode == 2 && s.game_mode_callback && s.game_mode_callback() != 0) return true;
    bool applies = false;
    const bool lv = local_viewport_says_world(&applies);
    if (applies && lv) return true;
    if (s.gameplay_state_addr != 0 && s.gameplay_state_count > 0)
        return ws_guest_word_matches(s.gameplay_state_addr, s.gameplay_state_values, s.gameplay_state_count);
    if (force_2d() || s.full_2d) return true;
    if (s.gte_game_mode && f - s.last_gte_active_frame < 46) return true;
    return f - gpu_evidence().last_tag_frame < 3;
}

bool ws_backdrop_veto_holds() {
    const GpuEvidence& e = gpu_evidence();
    return e.backdrop_veto && e.backdrop_veto_frame == e.backdrop_eval_frame &&
           frame_now() - e.backdrop_veto_frame < 7;
}

namespace {
// The evidence of one frame: true = native 4:3.
bool native_evidence(uint32_t f) {
    WidescreenState& s = ws_state;
    const GpuEvidence& e = gpu_evidence();
    if (!ws_game_mode()) {
        s.in_world = false;
        return true;
    }
    if (s.mode == 2 && s.game_mode_callback && s.game_mode_callback() != 0) return false;
    bool applies = false;
    if (local_viewport_says_world(&applies) && applies) return false;
    if (s.full_2d || force_2d() || s.gte_game_mode) return false;
    if (ws_backdrop_veto_holds()) {
        s.in_world = false;
        return true;
    }
    if (s.hold_valid && int32_t(f - s.prev_frame) < 0) s.in_world = false;   // the frame counter went back
    s.hold_valid = true;
    s.prev_frame = f;
    if (f - e.last_overhang_frame <= 6) {
        s.in_world = true;
        s.hold_frame = f;
        return false;
    }
    if (s.in_world && f - s.last_gte_busy_frame < 3) {
        s.hold_frame = f;
        return false;
    }
    if (!s.in_world) return true;
    if (f - s.hold_frame >= 7) {
        s.in_world = false;
        return true;
    }
    return false;
}

// 24-bit displays and movies stay 4:3 even in the game world; computed once per frame.
bool movie_frame(uint32_t f) {
    WidescreenState& s = ws_state;
    if (s.fmv_checked_frame != f) {
        s.fmv_checked_frame = f;
        DisplayGeometry g;
        ws_display_metrics(&g);
        s.fmv_frame = g.depth24 != 0 || mdec_active_within(30);
    }
    return s.fmv_frame;
}
}  // namespace

bool ws_present_native_43() {
    WidescreenState& s = ws_state;
    if (s.mode == 0) return false;
    const uint32_t f = frame_now();
    if (s.native_43_callback && s.native_43_callback() != 0) return true;
    if (s.view_callback) {
        const uint32_t pos = uint32_t(gpu.display_area_y) << 10 | uint32_t(gpu.display_area_x);
        const int v = s.view_callback();
        if (v == 2 && s.view_latched && s.view_latch_pos == pos) return s.view_latch_native;
        if (v == 1) {
            const bool r = native_evidence(f) || movie_frame(f);
            s.view_latched = true, s.view_latch_pos = pos, s.view_latch_native = r;
            return r;
        }
    }
    if (native_evidence(f)) return true;
    return movie_frame(f);
}

void ws_push_view() {
    if (ws_state.mode != 2 || ws_present_native_43()) {
        renderer_set_wide_display(0, 0, 0, 0);
        renderer_wide_reset();
        return;
    }
    renderer_set_wide_mode(ws_view_width(), ws_nw_side_extra());
    DisplayGeometry g;
    ws_display_metrics(&g);
    int32_t left = 0, half = 0;
    if (ws_local_viewport_layout(&left, &half, nullptr, nullptr) && half > 0 && g.height > 0 &&
        gpu.draw_area_right >= left && gpu.draw_area_left < left + half && gpu.draw_area_bottom >= gpu.draw_area_top) {
        renderer_add_wide_surface(left);
        return;
    }
    if (ws_state.local_viewport_active) {
        renderer_wide_reset();
        return;
    }
    if (!g.depth24 && !g.disabled && g.width > 0 && g.height > 0 && g.display_x <= gpu.draw_area_right &&
        gpu.draw_area_left < g.display_x + g.width && g.display_y <= gpu.draw_area_bottom &&
        gpu.draw_area_top < g.display_y + g.height) {
        renderer_add_wide_surface(g.display_x);
        return;
    }
    for (uint32_t i = 0; i < display_buffer_count && i < 4; i++) {
        if (int32_t(display_buffer_x[i]) == gpu.draw_area_left) {
            renderer_add_wide_surface(gpu.draw_area_left);
            return;
        }
    }
    renderer_wide_reset();
}
