// Frame generation's producer on the render thread: at every present it tells real frames from
// repeated presents, seals the view's capture list, decides how many in-between frames fit and
// prepares them (camera solve, held real frame, reprojection capture); the ring's timer then draws
// and shows each in-between frame at its deadline and finally the held real frame. Threaded mode
// only; everything here runs on the render thread.
#pragma once
#include <cstdint>

// The planning step of a present record (opcode 31 or 32) while frame generation is on. drop is
// the executor's own decision. True when the present needs nothing more from the executor (it ran
// into the held frame, or it repeats a frame a schedule already covers); false when the executor
// shows or drops it as usual.
bool framegen_plan_present(int16_t opcode, const uint8_t* payload, uint32_t size, bool drop);

// The ring's timer: draws and shows what is due at now; the next deadline in ns, 0 when nothing is
// scheduled.
uint64_t framegen_render_timer(uint64_t now_ns);

// The emulation thread's frame boundary found the guest frame late (read by the next plan).
void framegen_raise_guest_late();
// A context hand-off or an HD texture mode change: the sealed lists and the last present are
// forgotten at the next plan.
void framegen_note_list_invalidation();
// The planning state as at entry to threaded mode: no present remembered, nothing scheduled.
void framegen_producer_reset();
// Deletes the GL objects of the producer (the generated-frame queries and the held textures).
void framegen_producer_release_gl();

// What the producer has counted since its reset (render thread; tests read it after a drain).
struct FramegenProducerCounts {
    uint64_t real, repeats, cut_short, planned, generated, held_shown;
    uint64_t np_backoff, np_dropped, np_holdoff, np_budget;   // ways of not planning
    uint64_t pair_failed, solve_failed;
    uint64_t timer_phase_end, timer_not_allowed, timer_waited;
    int32_t cadence, last_plan;
    const char* last_reason;   // the last pair-check or solver failure
};
void framegen_producer_counts(FramegenProducerCounts* out);
