// Temporal interpolation: the game shown at a host present rate above its own frame rate without
// motion vectors. Each new guest frame is captured into a small ring of textures; between two
// guest frames the presenter shows blends of the previous and the current capture, weighted by
// time, all from within the one present call of that guest frame. Hold mode shows the current
// capture instead. A generation of render-pass images chosen at a guest flip is promoted at the
// next cadence run and presents the images around each present time (pass_generations.h).
// Everything runs on the thread holding the GL context; the settings calls sync first.
// set_interpolation is declared in renderer_setup_seams.h, interpolation_ready and
// interpolation_source_flip_aware in presentation.h.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

// The clock the cadence reads and sleeps on (the performance counter by default; tests inject one).
struct InterpClock {
    uint64_t (*now)();
    uint64_t frequency;
    void (*sleep_us)(uint32_t us);
};
extern InterpClock interp_clock;
void interp_clock_default();

// What the cadence asks of the frontend's pacing records, filled in by the frontend at start-up:
// the guest frame window and its present times, and the flip interval of the flip-aware source.
struct InterpPacingOps {
    // Starts the next guest frame window; 0 (record cleared) when the rates are invalid.
    int (*sync)(uint64_t now, uint64_t freq, double guest_hz, double present_hz, double lo, double hi);
    // The next due present: its time (not before now, not after the window end) and weight.
    int (*step)(uint64_t now, uint64_t* time, float* weight);
    uint64_t (*window_end)();
    void (*clear)();
    void (*interval_reset)();
    // The weight range of this VBlank from the VBlanks since the last flip and the flip interval.
    void (*interval_choose)(int new_frame, double* lo, double* hi);
    // The current window's start; the next present time when it is due (not after now, not after
    // limit; periods missed before both are skipped), 0 when none is; advancing it by one period.
    uint64_t (*window_start)();
    int (*take_due)(uint64_t now, double limit, uint64_t* time);
    void (*skip)();
};
extern InterpPacingOps interp_pacing_ops;

// Blend mode flags without a reset; true when mode is 2 (hold).
bool set_interpolation_blend(int mode);
void set_interpolation_source(int source);        // 1: follow guest frame flips
void interpolation_suspend(int flag);
void interpolation_source_diag(int* flip_aware, int* interval, uint64_t* captures, uint64_t* no_flip_vblanks);
void interpolation_diag(int* on, int* suspended, int* valid_captures, double* host_hz, double* rate,
                        uint64_t* blend_presents);

// 1 when interpolation took the frame (captured, or a VBlank without a new frame), 0 when the
// caller presents it directly. x, y, w, h in native pixels of the source framebuffer.
int interp_capture(GLuint framebuffer, int x, int y, int w, int h, int smooth, int aspect_source, int wide, int pos_x,
                   int pos_y, int dirty);
void hold_copy_source(GLuint framebuffer, int x, int y, int w, int h, int aspect_source, int smooth);
void interp_run_cadence();
int interp_blend_present(GLuint prev_texture, GLuint curr_texture, float weight, int change_adaptive);

// Read-outs for the frame-pass planner, the debug command and tests.
struct InterpStats {
    uint64_t captures, no_flip_vblanks, cadence_runs, blend_presents;
    uint64_t blend_ticks_total, wait_ticks;
    double present_cost_average;   // ticks
    int valid_captures, capture_w, capture_h;
    int hold, adaptive, wide;      // the blend mode and the last capture's wide flag
    double weight_lo, weight_hi;   // the range of the current guest frame
    float weights[8];              // the last blend weights, weight_count % 8 next
    uint32_t weight_count;
};
void interp_stats(InterpStats* out);
void interp_release_gl();          // context current
void interp_power_on();            // tests: off, empty, default clock
