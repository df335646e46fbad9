/*
 * Saves the guest code that has run, with its execution maps, before it is lost or when much of it
 * is being interpreted. overlay_preserve_outgoing copies a range about to be replaced and queues
 * it for a writer thread. autocapture_tick samples the interpreter's load, hands a copy of RAM to
 * a second thread and, once that is written, starts the autocompile provider. Nothing is captured
 * until capture_seed_add has armed the module. The periodic thread shares only its snapshot and
 * write_state with the tick, while the outgoing queue has its own lock. Shutdown and reset join
 * both threads before state is dropped.
 */
#include "runtime/overlay/overlay_capture.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread_name.h"
#include "platform/thread_priority.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/overlay/autocompile_status.h"
#include "runtime/overlay/capture_writer.h"
#include "runtime/overlay/overlay_candidates.h"

// Unit of the outgoing writer's pause after a failed write; overlay_capture_reset puts it back to
// 100.
uint32_t capture_retry_base_ms = 100;

namespace {

constexpr uint32_t WORD_MAP_WORDS = 65536;   // one bit per RAM word of 8 MB
constexpr int SEEDS_MAX = 4096;

}  // namespace

// A private copy of RAM and its maps, so a thread can write it while the guest goes on changing
// the originals. It has one owner at a time. attempts and retry_frame serve the periodic job,
// writer_attempts the outgoing queue.
struct CaptureSnapshot {
    uint8_t* ram;
    uint32_t* entry;
    uint32_t* segments;   // three planes
    uint32_t* executed;
    uint32_t pages[RAM_PAGE_BITMAP_WORDS];
    uint32_t page_words;
    uint64_t result;
    uint64_t sequence;
    uint64_t retry_frame;
    uint32_t attempts;
    uint32_t writer_attempts;
};

namespace {

struct CaptureSeed {
    uint32_t offset;
    uint32_t length;
    std::vector<uint8_t> bytes;
    uint32_t flag;
};

}  // namespace

// Accepts null and half-built snapshots, which the failure paths rely on. Pointers not yet
// allocated are null because the struct is created zeroed.
void capture_snapshot_free(CaptureSnapshot* s) {
    if (s == nullptr) return;
    delete[] s->ram;
    delete[] s->entry;
    delete[] s->segments;
    delete[] s->executed;
    delete s;
}

// Sets one bit for each page of [start, end) in which some word has run. With widen, a page on
// either side joins the search, so 0x3000 to 0x5000 looks at pages 2 to 5, cut off at the ends of
// RAM. An empty range leaves the list clear.
void capture_page_list_build(uint32_t* list, uint32_t words, const uint32_t* executed, uint32_t start, uint32_t end, bool widen) {
    std::memset(list, 0, words * 4);
    if (end > guest_ram_size) end = guest_ram_size;
    if (start >= end) return;
    const uint32_t ram_pages = guest_ram_size / 4096;
    uint32_t last = (end - 1) / 4096;
    if (widen && last + 1 < ram_pages) ++last;
    uint32_t first = start / 4096;
    if (widen && start >= 4096) --first;
    for (uint32_t p = first; p <= last && p < words * 32; ++p) {
        bool ran = false;
        // A page has 1024 words and so takes 32 words of the bitmap, starting at p * 32.
        for (uint32_t w = p * 32; w < p * 32 + 32 && !ran; ++w) ran = executed[w] != 0;
        if (ran) list[p >> 5] |= 1u << (p & 31);
    }
}

// Returns null when memory runs out, with nothing left behind. The range limits only the page
// list; RAM and the maps are copied whole.
CaptureSnapshot* capture_snapshot_new(uint32_t start, uint32_t end) {
    auto* s = new (std::nothrow) CaptureSnapshot{};
    if (s == nullptr) return nullptr;
    s->ram = new (std::nothrow) uint8_t[guest_ram_size];
    s->entry = new (std::nothrow) uint32_t[WORD_MAP_WORDS];
    s->segments = new (std::nothrow) uint32_t[3 * WORD_MAP_WORDS];
    s->executed = new (std::nothrow) uint32_t[WORD_MAP_WORDS];
    if (!s->ram || !s->entry || !s->segments || !s->executed) {
        capture_snapshot_free(s);
        return nullptr;
    }
    std::memcpy(s->ram, guest_ram, guest_ram_size);
    std::memcpy(s->entry, entry_bitmap, WORD_MAP_WORDS * 4);
    std::memcpy(s->segments, entry_segment_bitmaps, 3 * WORD_MAP_WORDS * 4);
    std::memcpy(s->executed, executed_word_bitmap, WORD_MAP_WORDS * 4);
    s->page_words = dirty_bitmap_words();
    // Built from the copied map and not the live one, so the list and the data written with it
    // agree.
    capture_page_list_build(s->pages, s->page_words, s->executed, start, end, true);
    // The number is drawn when RAM is copied, so a snapshot keeps its place in the sequence
    // however late or often it is written.
    s->sequence = capture_sequence_next();
    return s;
}

namespace {

uint64_t snapshot_write(CaptureSnapshot* s, const char* reason) {
    return overlay_capture_write_snapshot(s->page_words, s->pages, s->entry, s->segments, s->executed, s->ram, reason,
                                          s->sequence);
}

// Clears the executed, entry and segment bits of [start, end) and the page bits of its pages.
void clear_bits(uint32_t start, uint32_t end) {
    // One bitmap word covers 32 RAM words, or 128 bytes: offset 0x1234 is bit 13 of word 0x24. The
    // mask is already inverted, ready for the ANDs.
    for (uint32_t off = start; off < end; off += 4) {
        const uint32_t bit = ~(1u << ((off >> 2) & 31));
        executed_word_bitmap[off >> 7] &= bit;
        entry_bitmap[off >> 7] &= bit;
        for (auto& plane : entry_segment_bitmaps) plane[off >> 7] &= bit;
    }
    // The end is rounded up, so a page covered only in part would lose its bit too. The caller
    // here passes whole pages.
    for (uint32_t p = start / 4096; p < (end + 4095) / 4096; ++p) executed_page_bitmap[p >> 5] &= ~(1u << (p & 31));
    executed_map_generation_bump();
}

// Outgoing queue and its writer.
struct Outgoing {
    // Guards every other field except thread. It is not held during a write or a pause, so
    // queueing a snapshot does not wait for the disk.
    std::mutex lock;
    std::condition_variable cond;
    std::deque<CaptureSnapshot*> queue;
    bool stop = false;
    bool running = false;
    uint32_t outstanding = 0;   // queued plus the one being written
    uint32_t peak = 0;
    std::thread thread;
};

Outgoing* out_q() {
    static Outgoing* q = new Outgoing();   // lives for the process; shutdown joins its thread
    return q;
}

void preserve_writer_main() {
    platform_thread_set_name("overlay-preserve-write");
    platform_thread_nice(10);
    Outgoing& q = *out_q();
    for (;;) {
        CaptureSnapshot* s;
        bool stopping;
        {
            std::unique_lock<std::mutex> hold(q.lock);
            // The stop flag ends the thread only when the queue is empty, so snapshots queued
            // before shutdown still get their attempts.
            q.cond.wait(hold, [&] { return !q.queue.empty() || q.stop; });
            if (q.queue.empty()) return;
            s = q.queue.front();
            q.queue.pop_front();
            stopping = q.stop;
        }
        const uint64_t hash = snapshot_write(s, "preserve-outgoing");
        if (hash != 0) {
            capture_snapshot_free(s);
            std::lock_guard<std::mutex> hold(q.lock);
            --q.outstanding;
            continue;
        }
        // A failed snapshot goes to the back of the queue and still counts as outstanding. While
        // running it is retried without limit, and CAPTURE_OUTGOING_MAX bounds the memory held
        // this way.
        ++s->writer_attempts;
        {
            std::lock_guard<std::mutex> hold(q.lock);
            stopping = q.stop;
            // After stop, a snapshot is given up at its fifth failure. Failures from before the
            // stop count too, so one that had already failed five times gets a single last try.
            if (stopping && s->writer_attempts > 4) {
                std::fprintf(stderr,
                             "tanvelisk: ERROR: outgoing overlay snapshot could not be retained after shutdown "
                             "retries\n");
                capture_snapshot_free(s);
                --q.outstanding;
                continue;
            }
            q.queue.push_back(s);
        }
        // Only this thread takes snapshots off the queue, so s is still valid after being put
        // back. With the base at 100 the pauses are 100, 200 and 300 ms, then 1000 ms from the
        // fourth failure on.
        const uint32_t n = s->writer_attempts;
        host_sleep_ms(n >= 4 ? capture_retry_base_ms * 10 : capture_retry_base_ms * n);
    }
}

// Queues a snapshot for the outgoing writer; false when the queue is full or the writer is gone.
bool queue_snapshot(CaptureSnapshot* s) {
    Outgoing& q = *out_q();
    std::lock_guard<std::mutex> hold(q.lock);
    // On false the snapshot still belongs to the caller, which has to free it or save it another
    // way. On true the writer thread owns it.
    if (!q.running || q.outstanding >= CAPTURE_OUTGOING_MAX) return false;
    q.queue.push_back(s);
    ++q.outstanding;
    q.peak = std::max(q.peak, q.outstanding);
    q.cond.notify_one();
    return true;
}

// State of the periodic capture, used without a lock by the callers of this module. The job thread
// receives the snapshot pointer and does not touch this struct.
struct Capture {
    bool store_ready;
    bool armed;
    bool enabled;
    std::vector<CaptureSeed> seeds;
    // Autocapture.
    int gate;
    // The snapshot being written or waiting for another attempt. While it is set, no new one is
    // taken.
    CaptureSnapshot* job;
    std::thread job_thread;
    // Result of a finished write for which the provider has not been started yet; 0 means none is
    // waiting.
    uint64_t provider_hash;
    uint64_t provider_next_frame;
    uint32_t provider_attempts;
    uint64_t last_sample_frame, last_sample_ms, sample_time;
    uint64_t prev_dispatches, prev_insns;
    uint64_t last_pressure, last_insns_pressure;
    uint64_t next_frame, next_ms;
    uint64_t triggers;
    uint64_t futile_skips;
    uint32_t backoff_mult = 1;
    uint64_t last_triggered_hash;
    // No real count is negative, so the first trigger can't be taken for a repeat.
    int64_t count_at_trigger = -1;
    bool sampled;
};

Capture cap;
// 0 is idle, 1 means the job thread is writing, 2 that it has finished and waits to be joined. The
// thread makes the step to 2 and the callers make the others.
std::atomic<int> write_state{0};
const AutocompileOps* ops_override;
uint64_t (*ms_clock)();

const AutocompileOps* ops() { return ops_override ? ops_override : autocompile_ops(); }
uint64_t now_ms() { return ms_clock ? ms_clock() : host_ticks_ms(); }
// In frames: 6 after the first failure, 12 after the second, and 60 from the tenth on.
uint64_t retry_after(uint32_t attempts) { return std::min<uint64_t>(6ull * attempts, 60); }

void capture_writer_main(CaptureSnapshot* s) {
    platform_thread_set_name("overlay-capture-write");
    platform_thread_nice(10);
    // The result must be stored before the state becomes 2, since the tick reads it as soon as it
    // sees that value.
    s->result = snapshot_write(s, "autocap");
    write_state.store(2);
}

bool start_job_thread() {
    try {
        // Assigning to a std::thread that is still joinable ends the process, so the previous job
        // must have been joined. A failed start is reported as false and leaves the job with the
        // caller.
        cap.job_thread = std::thread(capture_writer_main, cap.job);
        return true;
    } catch (...) {
        return false;
    }
}

void join_job_thread() {
    if (cap.job_thread.joinable()) cap.job_thread.join();
}

void drop_provider_hash() {
    cap.provider_hash = 0;
    cap.provider_next_frame = 0;
    cap.provider_attempts = 0;
}

// Starts the provider for the last written capture, or leaves the hash waiting while it is busy or
// a retry is not due.
void provider_step(uint64_t frame) {
    const AutocompileOps* o = ops();
    if (cap.provider_hash == 0 || frame < cap.provider_next_frame) return;
    if (o->running && o->running()) return;
    const int64_t count = int64_t(overlay_candidate_stats().registered);
    // The same capture with the same number of valid candidates as at the last trigger means
    // another run would start from what the last one had, so it is skipped.
    if (cap.provider_hash == cap.last_triggered_hash && count == cap.count_at_trigger) {
        ++cap.futile_skips;
        // Doubles up to 128 (a rule of "63 or less" would stop at 64).
        if (cap.backoff_mult <= 64) cap.backoff_mult *= 2;
        // The first skip raises the factor from 1 to 2, which gives 600 frames and 10000 ms; at
        // 128 it is 38400 frames and 640000 ms. A successful start sets it back to 1.
        cap.next_frame = frame + uint64_t(cap.backoff_mult) * 300;
        cap.next_ms = now_ms() + uint64_t(cap.backoff_mult) * 5000;
        drop_provider_hash();
        return;
    }
    if (o->start && o->start()) {
        cap.backoff_mult = 1;
        cap.last_triggered_hash = cap.provider_hash;
        ++cap.triggers;
        cap.count_at_trigger = count;
        drop_provider_hash();
        return;
    }
    // A start that was refused keeps the hash, so a later tick tries again without a new capture.
    ++cap.provider_attempts;
    cap.provider_next_frame = frame + retry_after(cap.provider_attempts);
}

void snapshot_start() {
    CaptureSnapshot* s = capture_snapshot_new(0, guest_ram_size);
    if (s == nullptr) return;
    s->result = 0;
    cap.job = s;
    // Set before the thread exists. If it came after, a quick writer could store 2 first and have
    // it overwritten with 1, and the job would never be collected.
    write_state.store(1);
    if (!start_job_thread()) {
        write_state.store(0);
        capture_snapshot_free(s);
        cap.job = nullptr;
        return;
    }
    // Cleared only now, because the thread owns a copy of the maps. If the start failed, the live
    // maps still hold the evidence for the next attempt.
    std::memset(executed_word_bitmap, 0, sizeof executed_word_bitmap);
    std::memset(entry_bitmap, 0, sizeof entry_bitmap);
    std::memset(entry_segment_bitmaps, 0, sizeof entry_segment_bitmaps);
    std::memset(executed_page_bitmap, 0, sizeof executed_page_bitmap);
    executed_map_generation_bump();
}

}  // namespace

void overlay_capture_store_ready_set(bool ready) { cap.store_ready = ready; }
void autocapture_enable_set(bool on) { cap.enabled = on; }
bool overlay_capture_armed() { return cap.armed; }

// Keeps one seed per offset. Identical bytes change nothing, and different ones replace the old
// seed. The first valid seed after the game has started also arms the module, which stays armed
// until the reset.
void capture_seed_add(uint32_t offset, uint32_t length, const uint8_t* bytes) {
    if (length == 0 || !cap.store_ready || bytes == nullptr) return;
    if (!cap.armed) {
        if (!game_started()) return;
        cap.armed = true;
    }
    for (CaptureSeed& s : cap.seeds) {
        if (s.offset != offset) continue;
        if (s.length == length && std::memcmp(s.bytes.data(), bytes, length) == 0) return;
        try {
            s.bytes.assign(bytes, bytes + length);
        } catch (...) {
            return;   // the old seed stays
        }
        // Updated only once the new bytes are in place, so length never describes bytes that were
        // not stored.
        s.length = length;
        s.flag = 0;
        return;
    }
    // Beyond the limit new offsets are dropped without a message, while known ones can still be
    // replaced above.
    if (int(cap.seeds.size()) >= SEEDS_MAX) return;
    try {
        cap.seeds.push_back(CaptureSeed{offset, length, std::vector<uint8_t>(bytes, bytes + length), 0});
    } catch (...) {
    }
}

int capture_seed_count() { return int(cap.seeds.size()); }

// Writes from live RAM and the live maps on the calling thread, so it needs no large copy but
// holds the caller until it is done. The maps are not cleared. It returns 0 when not armed.
uint64_t overlay_capture_write_sync(const char* reason, uint32_t start, uint32_t end, bool widen) {
    if (!cap.armed) return 0;
    uint32_t pages[RAM_PAGE_BITMAP_WORDS];
    const uint32_t words = dirty_bitmap_words();
    capture_page_list_build(pages, words, executed_word_bitmap, start, end, widen);
    return overlay_capture_write_snapshot(words, pages, entry_bitmap, &entry_segment_bitmaps[0][0], executed_word_bitmap,
                                          guest_ram, reason, capture_sequence_next());
}

uint64_t overlay_capture_flush() { return overlay_capture_write_sync("shutdown-or-manual", 0, guest_ram_size, false); }

// Has to run while the old code is still in RAM, because it saves the bytes found there now. Both
// write paths widen the page list by a neighbour on each side, but only the range's own pages are
// cleared afterwards.
void overlay_preserve_outgoing(uint32_t address, uint32_t length) {
    if (length == 0 || !cap.store_ready || !cap.armed) return;
    const uint32_t offset = address & ram_mirror_mask & 0x7FFFFFu;
    if (offset >= guest_ram_size) return;
    const uint64_t stop = std::min<uint64_t>(uint64_t(offset) + length, guest_ram_size);
    const uint32_t last = uint32_t(stop - 1);
    // Rounded out to whole pages: offset 0x12340 with length 0x100 becomes 0x12000 to 0x13000,
    // which is words 0x240 to 0x25F of the executed map.
    const uint32_t range_start = offset & ~0xFFFu;
    const uint32_t range_end = (last | 0xFFFu) + 1;
    bool ran = false;
    for (uint32_t w = range_start >> 7; w < range_end >> 7 && !ran; ++w) ran = executed_word_bitmap[w] != 0;
    if (!ran) return;
    // A full queue takes the synchronous path: a store that keeps failing must not pile up
    // RAM copies without bound.
    CaptureSnapshot* s = preserve_writer_ensure() ? capture_snapshot_new(range_start, range_end) : nullptr;
    if (s == nullptr || !queue_snapshot(s)) {
        capture_snapshot_free(s);
        if (overlay_capture_write_sync("preserve-sync-fallback", range_start, range_end, true) == 0)
            std::fprintf(stderr, "tanvelisk: ERROR: could not preserve outgoing overlay evidence; discarding stale "
                                 "epoch\n");
    }
    // Done even when saving failed. Otherwise marks of the old code would remain and be taken for
    // runs of whatever is loaded there next.
    clear_bits(range_start, range_end);
}

// Starts the writer on first need and again after a shutdown, so the stop flag of the earlier run
// has to be cleared. It returns false when no thread could be made.
bool preserve_writer_ensure() {
    Outgoing& q = *out_q();
    std::lock_guard<std::mutex> hold(q.lock);
    if (q.running) return true;
    q.stop = false;
    try {
        // The new thread may run at once, but it waits for the lock held here and so sees running
        // already set.
        q.thread = std::thread(preserve_writer_main);
    } catch (...) {
        return false;
    }
    q.running = true;
    return true;
}

uint32_t capture_outgoing_depth() {
    Outgoing& q = *out_q();
    std::lock_guard<std::mutex> hold(q.lock);
    return q.outstanding;
}

uint32_t capture_outgoing_peak() {
    Outgoing& q = *out_q();
    std::lock_guard<std::mutex> hold(q.lock);
    return q.peak;
}

// Goes through numbered stages and does at most one stage's work per call. A finished write comes
// first, then a job to retry, then a waiting provider, and only with none of these is a new sample
// taken. The gate records where the call stopped, and autocapture_gate_name relies on the same
// numbers.
void autocapture_tick() {
    const uint64_t frame = cur_frame;
    // 1.
    if (write_state.load() == 2) {
        cap.gate = 1;
        // Joined before the state returns to 0, so that a later start finds the thread object
        // free.
        join_job_thread();
        write_state.store(0);
        if (cap.job == nullptr) return;
        if (cap.job->result != 0) {
            cap.provider_hash = cap.job->result;
            cap.provider_next_frame = frame;
            cap.provider_attempts = 0;
            capture_snapshot_free(cap.job);
            cap.job = nullptr;
            provider_step(frame);
        } else {
            ++cap.job->attempts;
            // The job stays, with the RAM copy it was made with. The live maps were cleared when
            // it was taken, so dropping it would lose that evidence.
            cap.job->retry_frame = frame + retry_after(cap.job->attempts);
        }
        return;
    }
    // 2.
    if (cap.job != nullptr) {
        cap.gate = 2;
        // A state of 1 means the writer still owns the job, and its result must not be touched
        // until the state reaches 2.
        if (write_state.load() != 0 || frame < cap.job->retry_frame) return;
        cap.job->result = 0;
        write_state.store(1);
        if (!start_job_thread()) {
            write_state.store(0);
            ++cap.job->attempts;
            cap.job->retry_frame = frame + retry_after(cap.job->attempts);
        }
        return;
    }
    // 3-6.
    if (cap.provider_hash != 0) {
        cap.gate = 3;
        provider_step(frame);
        return;
    }
    if (!cap.enabled || !cap.armed) {
        cap.gate = 4;
        return;
    }
    if (write_state.load() != 0) {
        cap.gate = 5;
        return;
    }
    const uint64_t ms = now_ms();
    // Waits only while both limits are unmet: 130 frames in 1500 ms are enough for a sample, and
    // so are 50 frames in 2100 ms.
    if (frame - cap.last_sample_frame < 120 && ms - cap.last_sample_ms < 2000) {
        cap.gate = 6;
        return;
    }
    // 7.
    cap.last_sample_frame = frame;
    cap.last_sample_ms = ms;
    cap.sample_time = ms;
    cap.sampled = true;
    cap.gate = 0;
    const uint64_t dispatches = dirty_counters.dirty_dispatches;
    const uint64_t insns = dirty_counters.dirty_ram_insns;   // instructions interpreted from RAM
    cap.last_pressure = dispatches - cap.prev_dispatches;
    cap.last_insns_pressure = insns - cap.prev_insns;
    // The baseline moves even if no capture follows, so the load is measured per interval and does
    // not add up over quiet ones. Either 128 dispatches or 100000 instructions in one interval is
    // enough to go on.
    cap.prev_dispatches = dispatches;
    cap.prev_insns = insns;
    // 8-9.
    if (cap.last_pressure < 128 && cap.last_insns_pressure < 100000) return;
    // No copy is taken while the disc is loading or the provider is running. The next sample
    // decides afresh.
    if (cdrom_loading_active() || (ops()->running && ops()->running())) return;
    // As with the interval, reaching either limit ends the wait. A skipped provider run may have
    // moved both limits further out.
    if (frame < cap.next_frame && ms < cap.next_ms) return;
    cap.next_frame = frame + 300;
    cap.next_ms = ms + 5000;
    // 10.
    snapshot_start();
}

// Waits for a write in progress and throws its result away. In state 0 it returns early, so a job
// waiting for a retry is left to capture_queue_for_shutdown.
void capture_writer_shutdown() {
    if (write_state.load() == 0) return;
    join_job_thread();
    capture_snapshot_free(cap.job);
    cap.job = nullptr;
    write_state.store(0);
}

// Gives an unsaved periodic job to the outgoing writer, then blocks until that thread has emptied
// its queue, including the pauses between attempts. The job must be queued before stop is set, or
// the writer could already have left.
void capture_queue_for_shutdown() {
    if (cap.job != nullptr) {
        join_job_thread();
        CaptureSnapshot* s = cap.job;
        cap.job = nullptr;
        write_state.store(0);
        // The write had already succeeded, so only the memory is released; the provider is not
        // started for it.
        if (s->result != 0) {
            capture_snapshot_free(s);
        } else if (!preserve_writer_ensure() || !queue_snapshot(s)) {
            std::fprintf(stderr, "tanvelisk: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            capture_snapshot_free(s);
        }
    }
    Outgoing& q = *out_q();
    {
        std::lock_guard<std::mutex> hold(q.lock);
        if (!q.running) return;
        q.stop = true;
        q.cond.notify_all();
    }
    // Joined without the lock, since the writer needs it to see the stop flag and take the
    // remaining snapshots.
    q.thread.join();
    std::lock_guard<std::mutex> hold(q.lock);
    q.running = false;
}

void autocapture_stats_get(bool* enabled, uint64_t* triggers, uint64_t* last_pressure) {
    if (enabled) *enabled = cap.enabled;
    if (triggers) *triggers = cap.triggers;
    if (last_pressure) *last_pressure = cap.last_pressure;
}

uint64_t autocapture_insns_pressure() { return cap.last_insns_pressure; }

void autocapture_backoff_get(uint64_t* futile_skips, uint32_t* backoff_mult) {
    if (futile_skips) *futile_skips = cap.futile_skips;
    if (backoff_mult) *backoff_mult = cap.backoff_mult;
}

const char* autocapture_gate_name() {
    static const char* const names[] = {"none", "write-join", "write-retry", "provider-pending", "disabled",
                                        "write-busy", "interval"};
    // Gate 0, set once a sample was taken, and values out of range both read as "none".
    return cap.gate >= 1 && cap.gate <= 6 ? names[cap.gate] : names[0];
}

uint64_t autocapture_ms_since_sample() {
    if (!cap.sampled) return 0;
    const uint64_t now = now_ms();
    // The clock can be replaced through autocapture_clock_set, so a time before the sample gives 0
    // and not a huge unsigned difference.
    return now > cap.sample_time ? now - cap.sample_time : 0;
}

void autocapture_writer_state_get(bool* armed, int* state, bool* pending_job, uint32_t* job_attempts,
                                  bool* provider_pending, uint32_t* provider_attempts) {
    if (armed) *armed = cap.armed;
    if (state) *state = write_state.load();
    if (pending_job) *pending_job = cap.job != nullptr;
    if (job_attempts) *job_attempts = cap.job ? cap.job->attempts : 0;
    if (provider_pending) *provider_pending = cap.provider_hash != 0;
    if (provider_attempts) *provider_attempts = cap.provider_attempts;
}

void autocapture_ops_override(const AutocompileOps* o) { ops_override = o; }
void autocapture_clock_set(uint64_t (*ms)()) { ms_clock = ms; }

// Returns the module to its unarmed state, but leaves the provider and clock overrides in place.
void overlay_capture_reset() {
    capture_writer_shutdown();
    capture_queue_for_shutdown();
    // Both threads are joined by now. Overwriting the struct with a joinable job_thread would end
    // the process, and a job still set would leak.
    cap = Capture{};
    write_state.store(0);
    Outgoing& q = *out_q();
    std::lock_guard<std::mutex> hold(q.lock);
    q.stop = false;
    q.outstanding = 0;
    q.peak = 0;
    capture_retry_base_ms = 100;
}
