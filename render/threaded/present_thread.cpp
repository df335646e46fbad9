/*
 * Runs a queue of two to four slots between one producer and a thread that presents them in order.
 * A slot goes from free to producer to queued to presenting and back to free, and the producer
 * owns exactly one while the thread runs. Submitting queues that slot and blocks until another is
 * free, which limits how far the producer can get ahead. One mutex guards slots, queue and
 * statistics, and it is dropped around the present callback so that submitting can go on during a
 * slow swap.
 */
#include "render/threaded/present_thread.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/thread_name.h"
#include "platform/thread_priority.h"

namespace {

enum SlotState : int { SLOT_FREE = 0, SLOT_PRODUCER = 1, SLOT_QUEUED = 2, SLOT_PRESENTING = 3 };

struct Slot {
    int state;
    // The value travels from producer to present callback, the result the other way; 0 means there
    // is nothing to dispose of.
    uint64_t value, result;
};

struct PresentThread {
    PresentThreadConfig cfg{};
    std::thread thread;
    bool running = false, quit = false, started = false;
    int start_result = 0;
    Slot slots[4]{};
    // Circular list of slot numbers. It can't overflow, because a slot is queued at most once at a
    // time and there are at most four.
    int fifo[4]{};
    int head = 0, count = 0;
    int current = 0;
    PresentThreadStats stats{};
    // Made on the first start and kept for the life of the process.
    std::mutex* lock = nullptr;
    // Shared by all waits: thread started, work queued, slot free, queue idle. Hence notify_all,
    // and hence each waiter tests its own condition again.
    std::condition_variable* cv = nullptr;
};

PresentThread pt;

void body() {
    platform_thread_set_name("psx-present");
    const int r = pt.cfg.make_current(pt.cfg.context, 1);
    std::unique_lock<std::mutex> g(*pt.lock);
    pt.started = true;
    pt.start_result = r;
    pt.cv->notify_all();
    if (r == 0) return;
    for (;;) {
        while (pt.count == 0 && !pt.quit) pt.cv->wait(g);
        if (pt.count == 0) break;   // quit, and everything queued was presented
        const int slot = pt.fifo[pt.head];
        pt.head = (pt.head + 1) % 4;
        pt.count--;
        Slot& s = pt.slots[slot];
        s.state = SLOT_PRESENTING;
        const uint64_t value = s.value;
        // The callback now owns the value, so the slot must not keep it.
        s.value = 0;
        g.unlock();
        const uint64_t t0 = monotonic_ns();
        const uint64_t result = pt.cfg.present(pt.cfg.context, slot, value);
        const uint64_t took = monotonic_ns() - t0;
        g.lock();
        pt.stats.presents++;
        pt.stats.swap_ns_total += took;
        if (took > pt.stats.swap_ns_max) pt.stats.swap_ns_max = took;
        s.result = result;
        s.state = SLOT_FREE;
        pt.cv->notify_all();
    }
    // Results the producer never collected are released while the context is still current, before
    // it is given up below.
    for (int i = 0; i < pt.cfg.slots; ++i) {
        if (pt.slots[i].result == 0) continue;
        if (pt.cfg.release) pt.cfg.release(pt.cfg.context, pt.slots[i].result);
        pt.slots[i].result = 0;
    }
    g.unlock();
    pt.cfg.make_current(pt.cfg.context, 0);
}

}  // namespace

int present_thread_start(const PresentThreadConfig* config) {
    if (config == nullptr || pt.running || config->make_current == nullptr || config->present == nullptr ||
        config->slots < 2 || config->slots > 4)
        return 0;
    if (pt.lock == nullptr) {
        pt.lock = new std::mutex;
        pt.cv = new std::condition_variable;
    }
    {
        std::lock_guard<std::mutex> g(*pt.lock);
        pt.cfg = *config;
        pt.head = pt.count = 0;
        pt.current = 0;
        pt.quit = pt.started = false;
        pt.start_result = 0;
        std::memset(pt.slots, 0, sizeof pt.slots);
        // The producer starts out owning slot 0, matching current = 0, so it can draw before its
        // first submit.
        pt.slots[0].state = SLOT_PRODUCER;
        pt.stats = PresentThreadStats{};
        pt.stats.slots = config->slots;
    }
    try {
        pt.thread = std::thread([] {
            platform_thread_raise_priority();
            body();
        });
    } catch (...) {
        return 0;
    }
    // Waits for the outcome of make_current, which is known only on the new thread.
    std::unique_lock<std::mutex> g(*pt.lock);
    while (!pt.started) pt.cv->wait(g);
    if (pt.start_result != 0) {
        pt.running = true;
        return 1;
    }
    g.unlock();
    // The thread has ended by itself after the failed make_current; joining it lets a later start
    // assign pt.thread again.
    pt.thread.join();
    return 0;
}

void present_thread_stop() {
    if (!pt.running) return;
    {
        std::lock_guard<std::mutex> g(*pt.lock);
        pt.quit = true;
        pt.cv->notify_all();
    }
    // The loop leaves only when its queue is empty, so this can take as long as the remaining
    // presents.
    pt.thread.join();
    pt.running = false;
}

bool present_thread_running() { return pt.running; }

int present_thread_current_slot() {
    if (!pt.running) return -1;
    std::lock_guard<std::mutex> g(*pt.lock);
    return pt.current;
}

int present_thread_submit(uint64_t value, uint64_t* out_result, uint64_t* out_wait_ns) {
    if (out_result) *out_result = 0;
    if (out_wait_ns) *out_wait_ns = 0;
    if (!pt.running) return -1;
    std::unique_lock<std::mutex> g(*pt.lock);
    Slot& cur = pt.slots[pt.current];
    cur.value = value;
    cur.state = SLOT_QUEUED;
    // With head 3 and count 1 the new entry goes to index 0.
    pt.fifo[(pt.head + pt.count) % 4] = pt.current;
    const int before = pt.count++;
    pt.stats.submits++;
    if (before >= pt.stats.queued_high) pt.stats.queued_high = pt.count;
    pt.cv->notify_all();
    const int n = pt.cfg.slots;
    int found = -1;
    bool waited = false;
    uint64_t t0 = 0;
    for (;;) {
        // Searches round-robin from the slot after the current one: with three slots and current 2
        // it tries 0, 1, 2. The slot just queued comes last and can only be free after a wait.
        for (int k = 1; k <= n && found < 0; ++k) {
            const int i = (pt.current + k) % n;
            if (pt.slots[i].state == SLOT_FREE) found = i;
        }
        if (found >= 0) break;
        if (!waited) {
            waited = true;
            t0 = monotonic_ns();
            pt.stats.waits++;
        }
        pt.cv->wait(g);
    }
    if (waited) {
        const uint64_t w = monotonic_ns() - t0;
        pt.stats.wait_ns += w;
        if (out_wait_ns) *out_wait_ns = w;
    }
    Slot& s = pt.slots[found];
    s.state = SLOT_PRODUCER;
    pt.current = found;
    // The result now belongs to the caller. If no pointer was given, the release callback disposes
    // of it here, on the producer's thread.
    if (out_result) *out_result = s.result;
    else if (s.result != 0 && pt.cfg.release) pt.cfg.release(pt.cfg.context, s.result);
    s.result = 0;
    return found;
}

// Does not need a running thread: after a stop the queue is empty and it returns at once.
void present_thread_wait_idle() {
    if (pt.lock == nullptr) return;
    std::unique_lock<std::mutex> g(*pt.lock);
    const auto busy = [] {
        if (pt.count > 0) return true;
        for (int i = 0; i < pt.cfg.slots && i < 4; ++i)
            if (pt.slots[i].state == SLOT_PRESENTING) return true;
        return false;
    };
    while (busy()) pt.cv->wait(g);
}

void present_thread_stats(PresentThreadStats* out) {
    if (out == nullptr) return;
    if (pt.lock == nullptr) {
        *out = PresentThreadStats{};
        return;
    }
    std::lock_guard<std::mutex> g(*pt.lock);
    *out = pt.stats;
}
