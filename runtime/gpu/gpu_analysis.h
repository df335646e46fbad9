// Per-frame analysis on the GPU side for the widescreen engine: the evidence it reads (3D
// drawing, polygons beyond the 4:3 edges), the column coverage of 2D backdrops in native-wide
// mode, the vertical split of the screen, the match of commands against the ordering-table
// pre-scan, the grouping of HUD elements, the per-command repeat pass of split-screen layouts,
// and the configuration values start-up passes from game.toml. Everything is keyed by the guest
// RAM offset of a command's first word.
#pragma once
#include <cstdint>

struct UiCandidate;
struct UiGroupEntry;

void gpu_dispatch_analysis(uint8_t opcode);   // per command, before execution
bool gpu_repeat_pass_wanted(uint8_t opcode);  // draw the command once into each split half
extern int32_t gpu_repeat_pass;               // -1 none, else the pass (0, 1)

// ---- configuration (start-up, from game.toml) ----
void gpu_set_hud_shift_default(int32_t on);        // every 2D packet gets the HUD thirds shift
int32_t gpu_set_tag_rects(int32_t on);             // debug tag rectangles; returns the flag
void gpu_set_left_hud_packet_range(uint32_t lo, uint32_t hi);   // [lo, hi), 29-bit
void gpu_set_backdrop_edge_stretch(int32_t on);
void gpu_set_wide_present_flag(int32_t on);
int32_t gpu_wide_present_flag();
void gpu_set_local_viewport_state(uint32_t address, const uint32_t* values, int32_t count);
bool gpu_hud_shift_default();
bool gpu_tag_rects();
bool gpu_in_hud_packet_range(uint32_t address);
bool gpu_backdrop_edge_stretch_on();
// A state word is configured with values and its current value matches none of them.
bool gpu_local_viewport_state_unmatched();
// No state word is configured, or its current value is one of the values.
bool gpu_local_viewport_state_matches();

// ---- vertical split ----
void gpu_split_detect();                      // after E3 and E4
void gpu_split_vblank();                      // VBlank: advance the half ages
int32_t gpu_vertical_split_active();
void gpu_vertical_split_status(int32_t* active, int32_t* left_age, int32_t* right_age);
bool gpu_split_halves_recent();               // both halves drawn within the last eight frames
void gpu_split_reset();                       // both half ages 255, flags and sizes cleared

// ---- evidence and coverage, read by the widescreen engine ----
// The GPU is the only keeper of this record; the engine's per-frame 4:3 decision reads it in
// place. The analysis reset puts every frame mark 1000 frames back and drops the veto.
struct GpuEvidence {
    uint32_t last_frame_seen;
    uint8_t shaded_seen;            // a shaded polygon in the current frame
    uint32_t last_shaded_frame;
    uint32_t offscreen_count;       // untagged polygons beyond the 4:3 edges this frame
    int64_t offscreen_frame;        // -1 none
    uint32_t offscreen_prev_count;
    uint32_t offscreen_marked_frame;   // last frame with four or more
    uint32_t last_overhang_frame;      // last marked frame right after a marked frame
    uint32_t last_tag_frame;           // a native module tagged a sprite
    // Backdrop veto: a backdrop that covers the 4:3 area but leaves the margins short in two
    // coverage evaluations within six frames.
    uint8_t backdrop_veto;
    uint32_t backdrop_eval_frame, backdrop_veto_frame;
    uint32_t backdrop_evaluations, backdrop_short_frames;
    uint32_t backdrop_last_short, backdrop_prev_short;   // the last two frames found short
};
const GpuEvidence& gpu_evidence();
void gpu_evidence_get(GpuEvidence* out);
void gpu_evidence_note_tag(uint32_t frame);   // the widescreen side tagged a sprite in frame

struct GpuCoverageResult {
    uint32_t frame;
    uint32_t rects;
    int32_t min_x, max_x;
    int32_t extra;
    uint8_t covered;                // at least 90 percent of the 4:3 cells marked
    uint32_t percent;
    uint8_t margin_flag;            // a margin lacks bands the 4:3 area has
    uint32_t left_percent, right_percent;
    uint32_t pair_frame;            // second of two evaluations within six frames
};
void gpu_coverage_result(GpuCoverageResult* out);
void gpu_coverage_evaluate();
void gpu_coverage_mark_rect(int32_t x, int32_t y, int32_t w, int32_t h);

// Least and greatest vertex x of the current command (rectangles: x .. x + w).
void gpu_command_x_extent(int32_t* xmin, int32_t* xmax);
// The current command's own view (shift and insets): from the header words of a marked
// wide-coordinate packet, else a view-window record of this or the previous frame, else the
// widescreen view layout. Returns the shift.
int32_t gpu_command_view_shift();
int32_t gpu_command_view(int32_t* left_inset, int32_t* right_inset);
// The current command is in the widescreen side's sprite tag table.
bool gpu_command_sprite_tagged();

// ---- pre-scan match and HUD grouping ----
const UiCandidate* gpu_prescan_match();
// Gives every element an anchor x in [0, width] and a group id below count. centre: every
// element alone at width / 2; in_place: groups anchored at their own centre, else by thirds.
void gpu_hud_group_anchors(UiGroupEntry* e, int32_t count, int32_t width, bool centre,
                           bool in_place);
int32_t gpu_thirds_anchor(int32_t left, int32_t width, int32_t screen);   // 0, screen/2 or screen

void gpu_analysis_reset();                    // frame markers, counts and packet-table live flags
void gpu_analysis_power_on();                 // everything above, tables and configuration (tests)
// The render-pass checkpoint keeps a copy of this frame's analysis (split drawn flags and display
// size, evidence, coverage, packet tables and the pre-scan lists) and puts it back.
void gpu_analysis_checkpoint_save();
void gpu_analysis_checkpoint_restore();
