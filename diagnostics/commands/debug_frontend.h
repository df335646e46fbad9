// Services of the host front end that debug commands use. The front end sits above the
// diagnostics, so it hands them over at start-up (debug_frontend_register); until then, and for
// any service left null, the commands see no front end: no window, scanlines off, no stack
// samples, no launch timings, no debug tools.
#pragma once
#include <cstddef>
#include <cstdint>

struct LaunchTimingSample;

// The front end's FMV-skip settings.
struct FrontendFmvState {
    int32_t auto_skip;
    uint32_t total_table;       // guest address of the skip table, 0 none
    uint32_t movie_id;          // guest address of the current movie's index byte
    int32_t no_xa_hold;
    const char* config_path;    // the title configuration file, null when there is none
};

// One record of the front end's present ring (one per host frame presentation decision).
struct DebugPresentRecord {
    uint32_t frame;
    uint16_t src_w, src_h;      // the frame before widening
    uint16_t out_w, nw_extra;   // presented width (0 for a blank frame) and its widescreen extra
    uint8_t kind;               // 0 blank, 1 native 4:3, 2 wide, 3 canonical
    uint8_t canonical, game_mode, present_native_43;
    int32_t since_tag;          // host frames since the last tagged frame
    uint16_t gte_verts, ovh_prims;
    uint8_t backdrop_veto;
};

// One load transition the front end recorded (a change of the CD read, load or turbo state).
struct DebugLoadTransition {
    uint32_t frame, host_ms;
    uint32_t read, load, turbo, load_run;
};

// The front end's video settings and window sizes.
struct DebugVideoInfo {
    int32_t preset, reference_lines, requested_scale, hidpi_window;
    int32_t window_w, window_h, drawable_w, drawable_h;
};

// The dynamic-resolution governor as the front end sees it.
struct DebugDynresInfo {
    int32_t on, level, floor, steps;   // floor 0 when off
};

struct DebugFrontendOps {
    int (*set_window_size)(int w, int h);                 // 1 when resized
    bool (*get_scanlines)(float* strength);
    void (*set_scanlines)(bool on, float strength);
    size_t (*memory_samples_json)(char* buffer, size_t capacity);
    // The latest launch-timing records, oldest first (see runtime/trace/launch_timing.h).
    size_t (*launch_timings_read)(LaunchTimingSample* out, uint64_t* seqs, size_t max, uint64_t* total,
                                  uint64_t* overwritten);
    const char* (*launch_stage_name)(uint32_t stage);
    int (*debug_key)(char key, char* buffer, size_t capacity);   // 1 when the key did something
    void (*fmv_state)(FrontendFmvState* out);
    uint64_t (*present_ring_count)();                            // records ever written
    int (*present_ring_get)(uint64_t n, DebugPresentRecord* out);   // 1 when record n is still held
    // The orderly end of the process: the host shutdown (cards and settings flushed, the server
    // stopped), then exit status 0. Absent: the server stops and the process exits with 0.
    void (*quit)();
    // The presented-window screenshot hand-off: 1 when the path was queued (0 headless), the
    // finished shots so far and the last result.
    int (*present_shot_request)(const char* path);
    int (*present_shot_seq)();
    int (*present_shot_result)();
    // Dynamic resolution: forces a level (0 releases the force) and answers the level in force,
    // negative when dynamic resolution is off; the governor state; its JSON members (no braces).
    int (*dynres_force)(int level);
    void (*dynres_info)(DebugDynresInfo* out);
    size_t (*dynres_json)(char* text, size_t size);
    void (*video_info)(DebugVideoInfo* out);
    // The turbo switches: n 0 or 1 sets the switch, any other n only reads; each answers the
    // switch now in force.
    int (*turbo_loads)(int n);
    uint64_t (*turbo_frames)();
    int (*turbo_audio_sink)(int n);
    int (*turbo_audio_sink_active)();
    uint64_t (*turbo_discarded_spu_frames)();
    uint64_t (*load_transitions_count)();
    int (*load_transitions_get)(uint64_t n, DebugLoadTransition* out);   // 1 while record n is held
};

void debug_frontend_register(const DebugFrontendOps& ops);
const DebugFrontendOps& debug_frontend();   // every member set (absent services answer "none")
void debug_frontend_reset();                // power-on (tests): no front end
