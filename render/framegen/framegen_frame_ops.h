// Render-thread frame operations: running a present record, putting the held real frame on the
// window at the end of a generation schedule, and sealing the capture list recorded for a view.
// The capture state they work on (views, four capture lists, the primitive journal, the held
// frame and the schedule) belongs to the render thread; frame generation's capture step fills it.
#pragma once
#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>

#include "render/framegen/framegen_lists.h"

// One captured primitive of the current view (108 bytes, little-endian).
struct FramegenJournalRecord {
    int32_t entry;              // entry index in the capture list
    uint32_t identity;          // framegen_hash_words over the identity words from 0x811C9DC5
    uint32_t view_bytes[3];     // the matched view record's bytes 0-11 (0 without one)
    float x[3], y[3];           // screen positions
    float view_values[12];
    int32_t area[4];            // drawing area x1, y1, x2, y2 at capture time
};
static_assert(sizeof(FramegenJournalRecord) == 108, "a journal record is 108 bytes");

struct FramegenView {
    int32_t x, y, w, h;
};

struct FramegenCapture {
    FramegenView views[4];
    int32_t view_count, current_view;          // -1: no current view
    FramegenFrameRecord lists[4];
    bool invalidate_on_seal[4];
    int32_t recording, newest, older;          // list numbers, -1 none
    int32_t gen_pair[2];                       // lists in use by the generated frames
    FramegenJournalRecord* journal;
    uint32_t journal_count, journal_capacity;
    bool precise_valid, view_valid;
    // Schedule and held frame.
    bool schedule_active;
    int32_t planned, next_index;
    GLuint held_fbo;
    int32_t held_w, held_h;
    bool held_waiting;
    uint64_t deadline_ns, interval_ns;
    uint64_t real_shown, cut_short;
    int32_t anchor_wide;                       // the anchor-wide answer of the last op 33
};
extern FramegenCapture framegen_cap;

// Widescreen answers delivered by ring op 33 {wide-present flag, local-viewport wide width,
// anchor-wide flag}; the render thread's native-wide code reads these.
extern int32_t gl_exec_present_params_words[3];
void gl_exec_present_params(int32_t wide_present, int32_t local_wide_width, int32_t anchor_wide);

// Unpacks a present record (opcode 31 or 32) and presents; the presenter's result.
int gl_present_record_run(int16_t opcode, const uint8_t* payload, size_t size);
void framegen_present_held();
int framegen_view_finish();              // the anchor-wide flag copy
// The four lists invalid, no view, the recording list emptied with the live start state.
void framegen_capture_reset();
// The list n becomes the one being recorded: emptied, started from the live drawing state, with an
// empty journal and no remembered precise-xy or view record.
void framegen_open_list(int n);
void framegen_capture_free();            // releases every buffer (tests, shutdown)
// A context hand-off on the render thread: the held frame is shown, the lists are invalidated.
void framegen_handoff_on_render_thread();
// The 27-word start state of a capture list from the live drawing state.
void framegen_start_state(uint32_t out[27]);
bool framegen_timing_active();            // the host frame's render-thread timing flag
