// Widescreen engine: configuration, the displayed picture's geometry, the X margin every
// widening operation shares, the native-wide view widths and the once-per-frame decision whether
// the frame is shown at native 4:3. Emulation thread only.
#pragma once
#include <cstdint>

#include "runtime/gte/widescreen_gpu.h"

#include "runtime/gte/widescreen_mod_policy.h"

struct WidescreenState {
    int32_t mode;                            // 0 off, 1 projection squash, 2 native wide
    int32_t aspect_num, aspect_den;          // display aspect of the window
    int32_t view_ratio_num, view_ratio_den;  // wide view : 4:3 (mode 1), else 1:1
    uint32_t sprite_anchor_addr, hud_sprite_squash;
    int32_t margin_override;                 // >= 0 forces the margin, -1 none
    int32_t guard_pixels, activation_guard_pixels;
    bool pass_only, pass_flag;
    bool full_2d, gte_game_mode, precise_nclip, clear_reveal;
    bool auto_ui_in_place, auto_ui_proportional, auto_ui_squash;
    bool phase_backdrop, textured_edges;
    int32_t textured_edge_scale;
    uint32_t gameplay_state_addr;
    uint32_t gameplay_state_values[16];
    int32_t gameplay_state_count;
    WsModCallback game_mode_callback, view_callback, native_43_callback;   // never installed here
    bool view_latched, view_latch_native;
    uint32_t view_latch_pos;
    bool local_viewport_active, local_viewport_gate, local_viewport_right;
    uint32_t last_gte_active_frame, last_gte_busy_frame, last_world3d_frame;
    uint32_t frame_vertices, gte_verts, vertex_frame;
    bool in_world, hold_valid;
    uint32_t prev_frame, hold_frame;
    bool fmv_frame;
    uint32_t fmv_checked_frame;
    int32_t force_2d_env;                    // -1 not read yet
    // Read by the GPU; no configuration key or caller sets them, so they keep their power-on
    // values (off, no window) in the program.
    bool sprite_tag_mode, thirds;
    WsViewWindow view_windows[WS_VIEW_WINDOWS];
};
extern WidescreenState ws_state;

// The evidence of the GPU's per-frame analysis (overhanging polygons, the backdrop veto, the
// sprite tag frame, the ages of the split-screen halves and the local viewport's watched state
// word) is the GPU's own (gpu_analysis.h); the engine reads it there.

void ws_reset();   // power-on: widescreen off, 4:3, no sites or tables, no GTE evidence

// Configuration beyond the start-up setters of widescreen_setup.h.
void ws_set_margin_override(int32_t margin);   // -1 clears
void ws_set_pass_flag(bool flag);              // a render pass is running
bool ws_pass_only();
void ws_set_local_viewport_active(bool flag, int side);
void ws_set_display_aspect(int32_t num, int32_t den, uint32_t sprite_anchor_addr, uint32_t hud_sprite_squash,
                           int32_t mode);

int32_t ws_x_margin();
int32_t ws_activation_margin();
bool ws_x_margin_active();          // precise NCLIP with a positive margin
int32_t ws_nw_extra();              // both sides' native-wide extra, 0 at native 4:3
int32_t ws_view_width();
int32_t ws_frame_base_view_width();
int32_t ws_local_viewport_left();
int32_t ws_local_viewport_wide_width();
bool ws_game_mode();                // the frame shows the game world
bool ws_backdrop_veto_holds();      // the GPU's backdrop veto of this evaluation, within six frames
bool ws_auto_ui_squash();
bool ws_auto_ui_in_place();
bool ws_auto_ui_proportional();
bool ws_gte_game_mode();
bool ws_local_viewport_flag();      // local viewport active
bool ws_local_viewport_gate();

// The 32-bit guest word at addr when it is RAM or scratchpad, read without side effects.
bool ws_guest_word(uint32_t addr, uint32_t* out);
bool ws_guest_word_matches(uint32_t addr, const uint32_t* values, int32_t count);   // one of values
