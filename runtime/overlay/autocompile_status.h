// The overlay autocompile job: runs the configured compile command as a child process, publishes
// every shard the child announces into the running game (at most one per host frame), books the
// run as a success or a failure when it ends, and holds back the next run after failures with a
// growing delay. Its operation table (AutocompileOps) is what the overlay capture starts runs
// through.
#pragma once
#include <cstddef>
#include <cstdint>

struct AutocompileOps {
    const char* backend_name;
    bool (*configured)();   // a compile command is set
    bool (*start)();        // starts a compile run; true when one started
    bool (*running)();      // a run is in progress
    void (*finish)();       // once per host frame
};
const AutocompileOps* autocompile_ops();

bool autocompile_configured();
bool autocompile_running();     // state is not idle ("overlay compile" of the frame pacing)
bool overlay_autocompile_spawn();
void autocompile_finish();      // once per host frame: one shard published, a finished run closed
void autocompile_shutdown();    // ends a run in any state (the child's whole process group)
size_t autocompile_status_json(char* buffer, size_t size);

// Parses a result line ("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" and name=digits tokens).
bool autocompile_result_scan(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped);
// JSON string escaping into dest (always terminated; stops at size - 8 bytes of output).
void json_escape_into(char* dest, size_t size, const char* text, size_t length);

// Test hooks: the millisecond clock (null: the monotonic clock) and power-on of the job.
void autocompile_clock_set(uint64_t (*ms)());
void autocompile_job_reset();
