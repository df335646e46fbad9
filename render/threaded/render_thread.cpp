/*
 * Carries render commands from one producer thread to a render thread through a byte ring. The
 * producer reserves a record, fills in its payload and commits it; the render thread executes
 * records in order and then frees their space. End-of-frame markers travel in the same ring and
 * hold the producer back when it gets too many frames ahead. For direct graphics calls the
 * producer drains the ring, parks the render thread and takes the context over until it releases
 * it. Only one thread may act as producer, since the record bookkeeping has no lock.
 */
#include "render/threaded/render_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/clock.h"
#include "platform/thread_name.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RING_PAUSE() _mm_pause()
#else
#define RING_PAUSE() std::this_thread::yield()
#endif

namespace {

constexpr uint64_t kMinRing = 1ull << 20;
// Commits wake a sleeping render thread only once this many bytes or records have gathered, which
// spares a lock and a notify per record.
constexpr uint64_t kWakeBytes = 128 * 1024;
constexpr uint64_t kWakeRecords = 256;
constexpr int kSpinRounds = 4096;
// Must stay a power of two, because log positions are masked with kSyncLog - 1.
constexpr int kSyncLog = 64;

using U64 = std::atomic<uint64_t>;

// Statistics are written by one side each and read by anyone without a lock: relaxed atomics,
// so a reader sees each value whole.
struct LiveStats {
    U64 records, bytes, frames_produced, frames_consumed, acquires, releases, oversize, backpressure_waits,
        ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns, render_busy_ns, render_idle_ns, ring_high_water;
    U64 wait_count;
};

struct Ring {
    uint8_t* mem = nullptr;
    uint64_t size = 0, mask = 0;
    RenderThreadConfig cfg{};
    int32_t max_frames = 1;

    // Byte positions that only grow and are masked when memory is accessed. Equal values mean an
    // empty ring, and write - read is the number of bytes in use. The producer advances write, the
    // render thread read.
    U64 write{0}, read{0};
    // Producer-only bookkeeping of the open record and the wake batching.
    uint64_t open_start = 0, open_size = 0;
    bool open = false;
    uint64_t acc_bytes = 0, acc_records = 0;
    uint32_t sequence = 0;

    // The render thread sets sleeping and parked; the producer side sets the others.
    std::atomic<int> active{0}, sleeping{0}, producer_waiting{0}, park{0}, quit{0}, parked{0}, held{0};
    std::mutex lock;
    std::condition_variable wake_render, wake_producer;
    U64 deadline{0};

    LiveStats st;
    SyncLogEntry sync_log[kSyncLog];
    U64 sync_count{0};
    std::thread thread;
};

Ring ring;
thread_local bool tl_render_thread = false;

void stat_add(U64& v, uint64_t n) { v.fetch_add(n, std::memory_order_relaxed); }
uint64_t stat(const U64& v) { return v.load(std::memory_order_relaxed); }

// Wakes the render thread when it has said it sleeps; the accumulators start again.
void wake_render_if_sleeping() {
    ring.acc_bytes = ring.acc_records = 0;
    // The producer publishes write before reading this flag, and the render thread raises the flag
    // before checking write again, so one of them notices the other. Taking the lock keeps the
    // notify from falling between that check and the wait.
    if (ring.sleeping.load()) {
        std::lock_guard<std::mutex> g(ring.lock);
        ring.wake_render.notify_all();
    }
}

// The producer waits under the lock until cond holds; the render thread wakes it after every
// record while the waiting flag is up.
template <typename Cond>
void producer_wait(Cond cond) {
    std::unique_lock<std::mutex> g(ring.lock);
    // Raised before cond is tested, so that the render thread knows to notify for a record it
    // finishes from now on.
    ring.producer_waiting.store(1);
    while (!cond()) ring.wake_producer.wait(g);
    ring.producer_waiting.store(0);
}

// True when a record ending at this position would not overwrite unread bytes. With a ring of
// 1048576 bytes and read at 4096, end may be at most 1052672.
bool fits(uint64_t end) { return end - ring.read.load(std::memory_order_acquire) <= ring.size; }

void wait_for_space(uint64_t end) {
    // Batching may have left the render thread asleep with records pending, and only its progress
    // frees space.
    wake_render_if_sleeping();
    producer_wait([end] { return fits(end); });
}

void write_header(uint64_t off, uint32_t total, int16_t opcode, int16_t flags, uint32_t payload, uint32_t seq) {
    RenderCommandHeader h{total, opcode, flags, payload, seq};
    std::memcpy(ring.mem + off, &h, sizeof h);
}

void execute_at(uint64_t p) {
    const RenderCommandHeader* h = reinterpret_cast<const RenderCommandHeader*>(ring.mem + (p & ring.mask));
    // Opcode 0 is internal: with flag bit 0x8000 it ends a frame, without it the record is padding
    // and is merely stepped over.
    if (h->opcode != 0) {
        ring.cfg.execute(ring.cfg.context, h, reinterpret_cast<const uint8_t*>(h) + sizeof *h);
    } else if (uint16_t(h->flags) & 0x8000u) {
        ring.st.frames_consumed.fetch_add(1);
    }
}

void render_body() {
    tl_render_thread = true;
    platform_thread_set_name("psx-render");
    ring.cfg.make_current(ring.cfg.context, 1);
    bool holds = true;
    uint64_t p = ring.read.load();
    for (;;) {
        // a. Timed work between records.
        const uint64_t dl = ring.deadline.load(std::memory_order_relaxed);
        if (ring.cfg.timer && dl != 0) {
            const uint64_t now = monotonic_ns();
            if (now >= dl) {
                // Cleared before the callback so that a deadline set from inside it can be
                // recognized afterwards. The earlier of that one and the returned one wins: 5000
                // set inside and 3000 returned leaves 3000.
                ring.deadline.store(0, std::memory_order_relaxed);
                const uint64_t next = ring.cfg.timer(ring.cfg.context, now);
                const uint64_t stored = ring.deadline.load(std::memory_order_relaxed);
                if (next != 0 && (stored == 0 || next < stored)) ring.deadline.store(next, std::memory_order_relaxed);
                stat_add(ring.st.render_busy_ns, monotonic_ns() - now);
            }
        }
        // b. One record.
        if (ring.write.load(std::memory_order_acquire) != p) {
            const uint64_t t0 = monotonic_ns();
            const RenderCommandHeader* h = reinterpret_cast<const RenderCommandHeader*>(ring.mem + (p & ring.mask));
            const uint32_t total = h->total_size;
            execute_at(p);
            p += total;
            // Advancing read gives the record's bytes back to the producer, so it must come after
            // execution. It also comes before the check of producer_waiting, so a producer about
            // to sleep is not missed.
            ring.read.exchange(p);
            stat_add(ring.st.render_busy_ns, monotonic_ns() - t0);
            if (ring.producer_waiting.load()) {
                std::lock_guard<std::mutex> g(ring.lock);
                ring.wake_producer.notify_all();
            }
            // Goes back to the top after each record, so timed work also gets its turn during a
            // long run of commands.
            continue;
        }
        // c. Spin a little before sleeping, so bursts are taken without a wake.
        bool found = false;
        for (int i = 0; i < kSpinRounds; ++i) {
            if (ring.write.load(std::memory_order_acquire) != p) {
                found = true;
                break;
            }
            RING_PAUSE();
        }
        if (found) continue;
        // d. Sleep until records, a park, a quit or the timer deadline.
        const uint64_t t0 = monotonic_ns();
        std::unique_lock<std::mutex> g(ring.lock);
        ring.sleeping.store(1);
        // Tested again under the lock, since records or requests may have arrived after the spin
        // ended.
        while (ring.write.load() == p && !ring.park.load() && !ring.quit.load()) {
            const uint64_t d = ring.deadline.load(std::memory_order_relaxed);
            if (d == 0 || !ring.cfg.timer) {
                ring.wake_render.wait(g);
                continue;
            }
            const uint64_t now = monotonic_ns();
            if (now >= d) break;
            // Rounds up to whole milliseconds, so the sleep is not cut short of the deadline:
            // 1200000 ns left becomes 2 ms.
            const uint64_t ms = std::max<uint64_t>((d - now + 999999) / 1000000, 1);
            ring.wake_render.wait_for(g, std::chrono::milliseconds(ms));
            if (monotonic_ns() >= d) break;
        }
        ring.sleeping.store(0);
        // e. Park: hand the context to the producer until it releases it.
        if (ring.park.load() && ring.write.load() == p) {
            g.unlock();
            // The context must be let go before parked is set, because the producer makes it
            // current as soon as it sees that flag. The lock is dropped during the callback.
            ring.cfg.make_current(ring.cfg.context, 0);
            holds = false;
            g.lock();
            ring.parked.store(1);
            ring.wake_producer.notify_all();
            while (ring.park.load() && !ring.quit.load()) ring.wake_render.wait(g);
            ring.parked.store(0);
            // On quit the context is not taken back, as the producer may still hold it; holds
            // stays false and the exit below then doesn't release it either.
            if (!ring.quit.load()) {
                g.unlock();
                ring.cfg.make_current(ring.cfg.context, 1);
                holds = true;
                g.lock();
            }
        }
        // f.
        g.unlock();
        // Counts sleeping and parked time, but not the spinning before it.
        stat_add(ring.st.render_idle_ns, monotonic_ns() - t0);
        // g. Quit once everything published has run.
        if (ring.quit.load() && ring.write.load() == p) {
            if (holds) ring.cfg.make_current(ring.cfg.context, 0);
            tl_render_thread = false;
            return;
        }
    }
}

void reset_state() {
    ring.write.store(0);
    ring.read.store(0);
    ring.open = false;
    ring.open_start = ring.open_size = 0;
    ring.acc_bytes = ring.acc_records = 0;
    ring.sequence = 0;
    for (std::atomic<int>* f : {&ring.sleeping, &ring.producer_waiting, &ring.park, &ring.quit, &ring.parked,
                                &ring.held})
        f->store(0);
    ring.deadline.store(0);
    for (U64* v : {&ring.st.records, &ring.st.bytes, &ring.st.frames_produced, &ring.st.frames_consumed,
                   &ring.st.acquires, &ring.st.releases, &ring.st.oversize, &ring.st.backpressure_waits,
                   &ring.st.ring_full_waits, &ring.st.backpressure_ns, &ring.st.ring_full_ns, &ring.st.acquire_ns,
                   &ring.st.render_busy_ns, &ring.st.render_idle_ns, &ring.st.ring_high_water, &ring.st.wait_count})
        v->store(0);
    std::memset(ring.sync_log, 0, sizeof ring.sync_log);
    ring.sync_count.store(0);
}

}  // namespace

int render_thread_start(const RenderThreadConfig* config) {
    if (config == nullptr || ring.active.load() || config->execute == nullptr || config->make_current == nullptr)
        return 0;
    const uint64_t n = config->ring_size;
    // Masking positions works only for a power of two.
    if (n < kMinRing || (n & (n - 1)) != 0) return 0;
    uint8_t* mem = static_cast<uint8_t*>(::operator new(n, std::align_val_t(64), std::nothrow));
    if (mem == nullptr) return 0;
    reset_state();
    ring.mem = mem;
    ring.size = n;
    ring.mask = n - 1;
    ring.cfg = *config;
    ring.max_frames = config->max_frames < 2 ? 1 : config->max_frames;
    // The caller must have the context current on entry. It is released here so that the new
    // thread can take it, and taken back if the thread can't be created.
    config->make_current(config->context, 0);
    ring.active.store(1);
    try {
        ring.thread = std::thread(render_body);
    } catch (...) {
        ring.active.store(0);
        config->make_current(config->context, 1);
        ::operator delete(mem, std::align_val_t(64));
        ring.mem = nullptr;
        return 0;
    }
    return 1;
}

void render_thread_stop() {
    if (!ring.active.load()) return;
    // When the producer holds the context the render thread is parked and has nothing to drain,
    // and the caller already has the context it would otherwise be given back at the end.
    const bool held = ring.held.load() != 0;
    if (!held) render_thread_drain();
    {
        std::lock_guard<std::mutex> g(ring.lock);
        // Both flags change under the lock, so the thread is woken whether it sleeps or is parked.
        ring.park.store(0);
        ring.quit.store(1);
        ring.wake_render.notify_all();
    }
    if (ring.thread.joinable()) ring.thread.join();
    ring.active.store(0);
    ring.held.store(0);
    if (!held) ring.cfg.make_current(ring.cfg.context, 1);
    ::operator delete(ring.mem, std::align_val_t(64));
    ring.mem = nullptr;
}

void* render_thread_reserve(int16_t opcode, int16_t flags, uint32_t payload_size) {
    // One record may be open at a time, and opcode 0 is kept for padding and frame markers.
    if (!ring.active.load(std::memory_order_relaxed) || opcode == 0 || ring.open) return nullptr;
    // Adds the 16-byte header and rounds up to a multiple of 16: a payload of 20 bytes takes 48.
    const uint64_t size = (uint64_t(payload_size) + 31) & ~uint64_t(15);
    // Padding is always smaller than the record that needs it, so with records of at most half the
    // ring both together fit into an empty ring, and the wait for space can end.
    if (size > ring.size / 2) {
        stat_add(ring.st.oversize, 1);
        return nullptr;
    }
    const uint64_t w = ring.write.load(std::memory_order_relaxed);
    const uint64_t off = w & ring.mask;
    // A payload has to be contiguous, so a record that would cross the end starts over at offset
    // 0. In a ring of 1048576 bytes, 48 bytes at offset 1048544 give a pad of 32. Sizes are
    // multiples of 16, so a pad has room for its header.
    const uint64_t pad = off + size > ring.size ? ring.size - off : 0;
    const uint64_t start = w + pad, end = start + size;
    if (!fits(end)) {
        stat_add(ring.st.ring_full_waits, 1);
        const uint64_t t0 = monotonic_ns();
        wait_for_space(end);
        stat_add(ring.st.ring_full_ns, monotonic_ns() - t0);
        ring.st.wait_count.fetch_add(1);
    }
    // Written only once the space is known to be free. Neither this header nor the next is visible
    // to the render thread until commit moves write past both.
    if (pad > 0) write_header(off, uint32_t(pad), 0, 0, 0, 0);
    const uint64_t at = start & ring.mask;
    write_header(at, uint32_t(size), opcode, flags, payload_size, ring.sequence++);
    ring.open_start = start;
    ring.open_size = size;
    ring.open = true;
    return ring.mem + at + sizeof(RenderCommandHeader);
}

void render_thread_commit() {
    if (!ring.open) return;
    ring.open = false;
    const uint64_t w = ring.open_start + ring.open_size;
    // Publishes padding, header and payload in one step; the payload must not be touched after
    // this.
    ring.write.exchange(w);
    stat_add(ring.st.records, 1);
    stat_add(ring.st.bytes, ring.open_size);
    const uint64_t used = w - ring.read.load(std::memory_order_relaxed);
    if (used > stat(ring.st.ring_high_water)) ring.st.ring_high_water.store(used, std::memory_order_relaxed);
    ring.acc_bytes += ring.open_size;
    ring.acc_records += 1;
    // Below the thresholds a sleeping render thread stays asleep until a later commit, a frame
    // end, a drain or a full ring wakes it.
    if (ring.acc_bytes >= kWakeBytes || ring.acc_records >= kWakeRecords) wake_render_if_sleeping();
}

// Must not be called between reserve and commit, because the marker goes to the write position,
// where the open record's bytes begin.
void render_thread_end_frame() {
    if (!ring.active.load()) return;
    ring.st.frames_produced.fetch_add(1);
    if (ring.held.load()) {
        // The producer runs GL itself: the frame is consumed at once and no marker is written.
        ring.st.frames_consumed.fetch_add(1);
        return;
    }
    const uint64_t w = ring.write.load(std::memory_order_relaxed);
    if (!fits(w + 16)) wait_for_space(w + 16);
    // A marker never needs padding: positions are multiples of 16, so 16 bytes are left before the
    // end of the ring.
    write_header(w & ring.mask, 16, 0, int16_t(0x8000), 0, ring.sequence++);
    ring.write.exchange(w + 16);
    wake_render_if_sleeping();
    const auto behind = [] {
        // With max_frames 1 the producer goes on at 5 produced and 4 consumed, but waits at 5 and
        // 3.
        return ring.st.frames_produced.load() - ring.st.frames_consumed.load() <= uint64_t(ring.max_frames);
    };
    if (!behind()) {
        stat_add(ring.st.backpressure_waits, 1);
        const uint64_t t0 = monotonic_ns();
        wake_render_if_sleeping();
        producer_wait(behind);
        stat_add(ring.st.backpressure_ns, monotonic_ns() - t0);
        ring.st.wait_count.fetch_add(1);
    }
}

// Returns when everything published so far has been executed. An open record is not included.
void render_thread_drain() {
    if (!ring.active.load() || ring.held.load()) return;
    const uint64_t w = ring.write.load();
    if (w == ring.read.load()) return;
    wake_render_if_sleeping();
    producer_wait([w] { return ring.read.load() == w; });
}

void render_thread_sync(const char* reason) {
    if (!ring.active.load() || ring.held.load()) return;
    const uint64_t t0 = monotonic_ns();
    render_thread_drain();
    {
        std::lock_guard<std::mutex> g(ring.lock);
        ring.park.store(1);
        ring.wake_render.notify_all();
    }
    // If the render thread has not yet left its last park, parked is still 1 and it never took the
    // context back, so there is nothing to wait for.
    if (!ring.parked.load()) {
        wake_render_if_sleeping();
        producer_wait([] { return ring.parked.load() != 0; });
    }
    ring.cfg.make_current(ring.cfg.context, 1);
    ring.held.store(1);
    stat_add(ring.st.acquires, 1);
    const uint64_t wait = monotonic_ns() - t0;
    stat_add(ring.st.acquire_ns, wait);
    const uint64_t n = ring.sync_count.load(std::memory_order_relaxed);
    ring.sync_log[n & (kSyncLog - 1)] = SyncLogEntry{stat(ring.st.frames_produced), wait, reason ? reason : "?"};
    // Stored after the entry with release order, so a reader that sees the new count also sees the
    // entry.
    ring.sync_count.store(n + 1, std::memory_order_release);
}

void render_thread_release() {
    if (!ring.active.load() || !ring.held.load()) return;
    // Has to come before park is cleared, since the render thread makes the context current as
    // soon as it wakes.
    ring.cfg.make_current(ring.cfg.context, 0);
    {
        std::lock_guard<std::mutex> g(ring.lock);
        ring.park.store(0);
        ring.wake_render.notify_all();
    }
    ring.held.store(0);
    stat_add(ring.st.releases, 1);
}

bool render_thread_running() { return ring.active.load(std::memory_order_relaxed) != 0; }
bool render_thread_is_current() { return tl_render_thread; }
// Changes the flag for the calling thread only; it moves no context, but lets that thread pass the
// check in render_thread_set_deadline.
void render_thread_pretend_current(bool on) { tl_render_thread = on; }
bool render_thread_context_held() { return ring.held.load(std::memory_order_relaxed) != 0; }

uint64_t render_thread_frames_queued() {
    const uint64_t consumed = ring.st.frames_consumed.load(), produced = ring.st.frames_produced.load();
    // Leaves one unfinished frame out of the count: 5 produced and 3 consumed gives 1, while 5 and
    // 4 gives 0.
    return produced > consumed + 1 ? produced - consumed - 1 : 0;
}

uint64_t render_thread_idle_ns() { return stat(ring.st.render_idle_ns); }
uint64_t render_thread_wait_count() { return stat(ring.st.wait_count); }

void render_thread_set_deadline(uint64_t ns) {
    if (!tl_render_thread || ns == 0) return;
    const uint64_t d = ring.deadline.load(std::memory_order_relaxed);
    // Can only bring the deadline forward. The plain load and store are enough because the render
    // thread alone changes it while running.
    if (d == 0 || ns < d) ring.deadline.store(ns, std::memory_order_relaxed);
}

void render_thread_stats(RenderThreadStats* out) {
    if (out == nullptr) return;
    const LiveStats& s = ring.st;
    *out = RenderThreadStats{stat(s.records),        stat(s.bytes),          stat(s.frames_produced),
                             stat(s.frames_consumed), stat(s.acquires),      stat(s.releases),
                             stat(s.oversize),        stat(s.backpressure_waits), stat(s.ring_full_waits),
                             stat(s.backpressure_ns), stat(s.ring_full_ns),  stat(s.acquire_ns),
                             stat(s.render_busy_ns),  stat(s.render_idle_ns), stat(s.ring_high_water),
                             uint32_t(ring.max_frames), uint32_t(ring.active.load()), uint32_t(ring.held.load())};
}

int render_thread_recent_syncs(SyncLogEntry* out, int n) {
    const uint64_t count = ring.sync_count.load(std::memory_order_acquire);
    if (out == nullptr || n <= 0 || count == 0) return 0;
    const uint64_t take = std::min<uint64_t>({uint64_t(n), uint64_t(kSyncLog), count});
    // Newest first. After 70 syncs a request for 100 returns 64 entries, starting at index 69 & 63
    // = 5.
    for (uint64_t i = 0; i < take; ++i) out[i] = ring.sync_log[(count - 1 - i) & (kSyncLog - 1)];
    return int(take);
}
