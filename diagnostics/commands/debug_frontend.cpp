#include "diagnostics/commands/debug_frontend.h"

#include <cstdio>
#include <cstdlib>

#include "diagnostics/server/debug_server.h"

namespace {

int no_window(int, int) { return 0; }
bool scanlines_off(float* strength) {
    if (strength) *strength = 0.0f;
    return false;
}
void no_scanlines(bool, float) {}
size_t no_samples(char* buffer, size_t capacity) {
    const int n = buffer && capacity ? std::snprintf(buffer, capacity, "%s",
                                                     "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":0,"
                                                     "\"count\":0,\"samples\":[]}")
                                     : 0;
    // snprintf returns the length the whole text needs, so n at or above capacity means the text
    // was cut. With a capacity of 16 the buffer holds 15 characters and the terminator, and the
    // answer is 0, so a caller must go by the size and not by the buffer.
    return n > 0 && size_t(n) < capacity ? size_t(n) : 0;
}
size_t no_timings(LaunchTimingSample*, uint64_t*, size_t, uint64_t* total, uint64_t* overwritten) {
    // The totals are cleared although no record is given, so a caller that prints them after a 0
    // answer reads no stale values. The record arrays stay untouched.
    if (total) *total = 0;
    if (overwritten) *overwritten = 0;
    return 0;
}
const char* unknown_stage(uint32_t) { return "unknown"; }
int no_debug_tools(char, char* buffer, size_t capacity) {
    if (buffer && capacity) buffer[0] = '\0';
    return 0;
}
void no_fmv_state(FrontendFmvState* out) {
    if (out) *out = FrontendFmvState{};
}

uint64_t no_presents() { return 0; }
int no_present_record(uint64_t, DebugPresentRecord*) { return 0; }
int no_present_shot(const char*) { return 0; }
int zero() { return 0; }
// Negative stands for off, since 0 or more would read as a level in force.
int dynres_off(int) { return -1; }
void dynres_none(DebugDynresInfo* out) {
    if (out) *out = DebugDynresInfo{};
}
size_t dynres_json_off(char* text, size_t size) {
    const int n = text && size ? std::snprintf(text, size, "%s", "\"enabled\":0,\"level\":0,\"floor\":0,\"steps\":0,\"forced\":0") : 0;
    return n > 0 && size_t(n) < size ? size_t(n) : 0;
}
void no_video(DebugVideoInfo* out) {
    if (out) *out = DebugVideoInfo{};
}
// The argument is ignored: a request to set 1 is answered with 0, which tells the caller that the
// switch did not turn on.
int switch_off(int) { return 0; }
uint64_t zero64() { return 0; }
int no_transition(uint64_t, DebugLoadTransition*) { return 0; }
// No front end: nothing to flush beyond the server itself.
void server_stop_and_exit() {
    // std::exit runs static destructors and does not return, so the server is stopped ahead of it.
    debug_server_stop();
    std::exit(0);
}

const DebugFrontendOps none = {no_window,     scanlines_off,  no_scanlines, no_samples,  no_timings,
                               unknown_stage, no_debug_tools, no_fmv_state, no_presents, no_present_record,
                               server_stop_and_exit, no_present_shot, zero, zero, dynres_off, dynres_none,
                               dynres_json_off, no_video, switch_off, zero64, switch_off, zero, zero64,
                               zero64, no_transition};
DebugFrontendOps ops = none;

}  // namespace

void debug_frontend_register(const DebugFrontendOps& given) {
    ops = given;
    if (!ops.set_window_size) ops.set_window_size = none.set_window_size;
    if (!ops.get_scanlines) ops.get_scanlines = none.get_scanlines;
    if (!ops.set_scanlines) ops.set_scanlines = none.set_scanlines;
    if (!ops.memory_samples_json) ops.memory_samples_json = none.memory_samples_json;
    if (!ops.launch_timings_read) ops.launch_timings_read = none.launch_timings_read;
    if (!ops.launch_stage_name) ops.launch_stage_name = none.launch_stage_name;
    if (!ops.debug_key) ops.debug_key = none.debug_key;
    if (!ops.fmv_state) ops.fmv_state = none.fmv_state;
    if (!ops.present_ring_count) ops.present_ring_count = none.present_ring_count;
    if (!ops.present_ring_get) ops.present_ring_get = none.present_ring_get;
    if (!ops.quit) ops.quit = none.quit;
    if (!ops.present_shot_request) ops.present_shot_request = none.present_shot_request;
    if (!ops.present_shot_seq) ops.present_shot_seq = none.present_shot_seq;
    if (!ops.present_shot_result) ops.present_shot_result = none.present_shot_result;
    if (!ops.dynres_force) ops.dynres_force = none.dynres_force;
    if (!ops.dynres_info) ops.dynres_info = none.dynres_info;
    if (!ops.dynres_json) ops.dynres_json = none.dynres_json;
    if (!ops.video_info) ops.video_info = none.video_info;
    if (!ops.turbo_loads) ops.turbo_loads = none.turbo_loads;
    if (!ops.turbo_frames) ops.turbo_frames = none.turbo_frames;
    if (!ops.turbo_audio_sink) ops.turbo_audio_sink = none.turbo_audio_sink;
    if (!ops.turbo_audio_sink_active) ops.turbo_audio_sink_active = none.turbo_audio_sink_active;
    if (!ops.turbo_discarded_spu_frames) ops.turbo_discarded_spu_frames = none.turbo_discarded_spu_frames;
    if (!ops.load_transitions_count) ops.load_transitions_count = none.load_transitions_count;
    if (!ops.load_transitions_get) ops.load_transitions_get = none.load_transitions_get;
}

const DebugFrontendOps& debug_frontend() { return ops; }
void debug_frontend_reset() { ops = none; }
