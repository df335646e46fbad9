// The present thread: takes buffer swaps off the thread that renders. The renderer draws each
// finished frame into one of two to four present slots and submits it; the present thread shows
// submitted slots in submission order on a context of its own and leaves a value (a GPU fence)
// with the slot, which the producer collects when it takes that slot again. The thread knows
// nothing of OpenGL: it comes in through the callbacks.
#pragma once
#include <cstdint>

struct PresentThreadConfig {
    int32_t slots;          // 2..4
    int32_t reserved;       // 0
    int (*make_current)(uint64_t context, int take);   // on the present thread; nonzero on success
    uint64_t (*present)(uint64_t context, int slot, uint64_t value);   // shows a slot; its result
    void (*release)(uint64_t context, uint64_t value);   // disposes of an uncollected result; optional
    uint64_t context;
};

struct PresentThreadStats {
    uint64_t submits, presents, waits, wait_ns, swap_ns_total, swap_ns_max;
    int32_t slots, queued_high;
};

int present_thread_start(const PresentThreadConfig* config);   // 1 when the thread runs
void present_thread_stop();          // presents what is queued, then ends the thread
bool present_thread_running();
int present_thread_current_slot();   // the producer's slot, -1 when not running
// Hands the producer's slot over with value and returns its next slot (waiting for a free one);
// that slot's last result goes to *out_result. -1 when not running (0 through both pointers).
int present_thread_submit(uint64_t value, uint64_t* out_result, uint64_t* out_wait_ns);
void present_thread_wait_idle();     // until nothing is queued or being presented
void present_thread_stats(PresentThreadStats* out);   // all zero before the first start
