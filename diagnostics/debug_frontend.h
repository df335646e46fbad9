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

struct DebugFrontendOps {
    int (*set_window_size)(int w, int h);                 // 1 when resized
    bool (*get_scanlines)(float* strength);
    void (*set_scanlines)(bool on, float strength);
    size_t (*memory_samples_json)(char* buffer, size_t capacity);
    // The latest launch-timing records, oldest first (see app/launch_timing.h).
    size_t (*launch_timings_read)(LaunchTimingSample* out, uint64_t* seqs, size_t max, uint64_t* total,
                                  uint64_t* overwritten);
    const char* (*launch_stage_name)(uint32_t stage);
    int (*debug_key)(char key, char* buffer, size_t capacity);   // 1 when the key did something
    void (*fmv_state)(FrontendFmvState* out);
};

void debug_frontend_register(const DebugFrontendOps& ops);
const DebugFrontendOps& debug_frontend();   // every member set (absent services answer "none")
void debug_frontend_reset();                // power-on (tests): no front end
