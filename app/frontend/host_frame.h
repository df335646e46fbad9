// The per-VBlank host frame. There is no host main loop: start-up registers host_vblank_frame
// with the GPU, which calls it from its VBlank on the emulation thread once per guest frame.
// One call applies a pending NTSC/PAL pacing change, runs the frontend frame, starts the render
// thread on the first frame when asked, closes the OpenGL frame, feeds the dynamic-resolution
// governor with what the frame cost and, only while a netplay session runs, admits the frame
// and paces it. The guest continues when it returns.
#pragma once
#include <cstdint>

// What start-up asked of the render side; read by the first host frame.
struct HostFrameRequests {
    bool render_thread;
    bool present_thread;
    int32_t present_slots;
    int32_t frames_in_flight;
    bool frame_generation;
    int32_t frame_generation_method;
};
extern HostFrameRequests host_frame_requests;

void host_vblank_frame();

// What the dynamic-resolution accounting weighs a frame by. The rows are tested in this order,
// each one that applies replacing what was chosen so far.
struct TransitionInputs {
    bool game_started, game_started_last;
    bool fast_forward;
    bool fmv_or_no_display;   // 24-bit or blanked display, or an MDEC decode just ended
    bool overlay_compile;
    bool resimulating;
    int32_t window_w, window_h, window_w_last, window_h_last;   // last 0 x 0: none seen yet
    double pending_load_weight;
};
struct TransitionChoice {
    const char* reason;   // null when the frame has none
    double weight;
    bool hold;            // the frame must not be measured
    bool game_entry;      // a game-entry frame
};
TransitionChoice host_frame_choose_transition(const TransitionInputs& in);

// The dynamic-resolution accounting of one frame: the host frame runs it while dynamic
// resolution is on and an OpenGL context exists. The first frame only takes the baselines;
// later ones weigh the frame's transition and hand what the frame cost to the governor of the
// rendering mode (the render-thread one while the render thread runs, else the main-thread
// one), whose level is then applied.
void host_frame_dynres_accounting();

// A save state was loaded: the next accounted frame is a transition of this weight (2.0).
void host_frame_savestate_loaded(double weight);
extern uint64_t host_frame_level_switch_ticks;   // time spent switching levels since the last frame
const char* host_frame_transition_text();        // the transition the governor is in, "" none
// Generation CPU and GPU milliseconds per generated frame over the last closed render-thread window.
void host_frame_generation_ms(double* cpu_ms, double* gpu_ms);

void host_frame_accounting_reset();   // the accounting starts empty again
void host_frame_reset();              // power-on: first frame not run, no requests (tests)
