/*
 * Runs the compile command as a child process and brings the shards it announces into the running
 * program. A reader thread cuts the child's output into lines and queues the published paths, a
 * worker thread opens them one at a time, and autocompile_finish, called repeatedly by the owner,
 * loads the prepared record and finally judges the run. The state goes from idle to running when a
 * run starts, to done when the worker has drained the paths, and back to idle in
 * autocompile_finish. Queues and counters are shared under job.lock. Failed runs delay the next
 * start by a growing back-off.
 */
#include "runtime/overlay/autocompile_status.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/spawn.h"
#include "runtime/overlay/autocompile_config.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_loader.h"

namespace {

// Done still counts as running for callers: the threads are not yet joined and the result not yet
// judged.
enum : int { JOB_IDLE = 0, JOB_RUNNING = 1, JOB_DONE = 2 };

constexpr size_t kLineMax = 1023;
constexpr size_t kTailMax = 8192;
constexpr int kChildNice = 10;

struct Job {
    std::mutex lock;
    // Only the worker waits on this, with a different condition at each stage, so a wake-up means
    // no more than "look again".
    std::condition_variable wake;
    bool shutdown = false, reader_done = false;
    int group = -1;            // the child's process group while a run lasts
    std::thread reader, worker;
    std::string line;
    bool overflow = false;
    // The last kTailMax bytes of raw output, carriage returns included, for messages and the late
    // search for a result line.
    std::string tail;
    // Paths announced by the child and not yet opened.
    std::deque<std::string> published;
    // Opened records waiting for autocompile_finish. The worker holds back until the previous one
    // is loaded, so there is at most one, and publish_ready mirrors the size.
    std::deque<OverlayPublication*> ready;
    uint32_t publish_ready = 0, highwater = 0, preparing = 0, loading = 0;
    uint32_t dropped = 0, alloc_fail = 0, publish_fail = 0;
    uint32_t prep_count = 0, prep_fail = 0, prep_retry = 0, prep_giveup = 0;
    uint64_t prep_total_us = 0, prep_max_us = 0, prep_last_us = 0;
    uint32_t shard_ok = 0, shard_fail = 0, shard_skipped = 0;
    bool result_seen = false;
    // The consecutive count goes back to zero after a success; the others here run on from one run
    // to the next.
    uint32_t runs = 0, fails = 0, rescans = 0, consecutive = 0, shard_fail_total = 0;
    int last_exit = -1;
    bool has_deadline = false;
    uint64_t deadline = 0;
    bool warned = false;
};

Job job;
std::atomic<int> state{JOB_IDLE};
uint64_t (*clock_ms)() = nullptr;

uint64_t now_ms() { return clock_ms ? clock_ms() : platform_tick_ms(); }
bool initialised() { return autocompile_config().initialised; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Digits only; false when there are none.
bool parse_u32(const char*& p, uint32_t* out) {
    if (*p < '0' || *p > '9') return false;
    // There is no range check: the low 32 bits are kept, so 4294967297 reads as 1.
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + uint64_t(*p++ - '0');
    *out = static_cast<uint32_t>(v);
    return true;
}

// Moves p only on a match, so after a failure p still points at the text that did not fit.
bool expect(const char*& p, const char* text) {
    const size_t n = std::strlen(text);
    if (std::strncmp(p, text, n) != 0) return false;
    p += n;
    return true;
}

// Under the lock: one complete output line.
void line_end() {
    // An overlong line is given up whole, because a cut path or count would be misleading. The
    // drop alone is enough to make the run count as failed.
    if (job.overflow) {
        ++job.dropped;
    } else if (autocompile_result_scan(job.line.c_str(), &job.shard_ok, &job.shard_fail, &job.shard_skipped)) {
        job.result_seen = true;
    } else if (job.line.rfind("PSX_SHARD_PUBLISHED ", 0) == 0 && job.line.size() > 20) {
        // 20 is the length of the marker with its blank; the size test above has already ruled out
        // an empty path.
        const std::string rest = job.line.substr(20);
        if (rest.size() >= size_t(OVERLAY_PATH_MAX)) {
            ++job.dropped;
        } else {
            try {
                job.published.push_back(rest);
                job.wake.notify_all();
            } catch (const std::bad_alloc&) {
                ++job.alloc_fail;
            }
        }
    }
    job.line.clear();
    job.overflow = false;
}

// Works on its own copy of the child handle and is the one that closes the output and collects the
// exit code once it has started.
void reader_main(SpawnedChild child) {
    char block[1024];
    for (;;) {
        const long n = platform_child_read(&child, block, sizeof block);
        if (n <= 0) break;
        // Taken for each block after the read, so a silent child does not keep the lock from the
        // other threads.
        std::lock_guard<std::mutex> hold(job.lock);
        for (long i = 0; i < n; ++i) {
            const char c = block[i];
            // Lets lines ending in CR LF parse like plain ones; the tail below keeps the CR.
            if (c == '\r') continue;
            if (c == '\n') line_end();
            else if (job.line.size() >= kLineMax) job.overflow = true;
            else job.line += c;
        }
        job.tail.append(block, size_t(n));
        if (job.tail.size() > kTailMax) job.tail.erase(0, job.tail.size() - kTailMax);
    }
    platform_child_close_output(&child);
    const int code = platform_child_wait(&child);
    std::lock_guard<std::mutex> hold(job.lock);
    // Text after the last newline may have been cut off, so it is counted as dropped, not parsed.
    if (!job.line.empty() || job.overflow) ++job.dropped;
    job.line.clear();
    job.overflow = false;
    // The exit code is stored before reader_done under the same lock, so a thread that sees the
    // flag also sees the code.
    job.last_exit = code;
    job.reader_done = true;
    job.wake.notify_all();
}

void worker_main() {
    std::unique_lock<std::mutex> l(job.lock);
    for (;;) {
        // Queued paths are still handled after the reader has finished; the run is over only when
        // the queue is empty too.
        job.wake.wait(l, [] { return job.shutdown || !job.published.empty() || job.reader_done; });
        if (!job.shutdown && !job.published.empty())
            job.wake.wait(l, [] { return job.shutdown || (job.loading == 0 && job.publish_ready == 0); });
        // The second wait gives up the lock, so shutdown has to be tested again here. On shutdown
        // the state is left for autocompile_shutdown to set.
        if (job.shutdown || job.published.empty()) {
            if (!job.shutdown) state.store(JOB_DONE);
            return;
        }
        const std::string path = job.published.front();
        job.published.pop_front();
        // Raised before the lock is released: the path has left the queue, and this count is what
        // shows that work is still pending.
        ++job.preparing;
        l.unlock();

        OverlayPublication* record = nullptr;
        uint64_t us = 0;
        // Up to three tries, 100 ms apart. The pause waits on the condition variable, so a
        // shutdown ends it early; the path is then counted as failed.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                l.lock();
                ++job.prep_retry;
                const bool stop = job.wake.wait_for(l, std::chrono::milliseconds(100), [] { return job.shutdown; });
                l.unlock();
                if (stop) break;
            }
            const uint64_t t0 = monotonic_ns();
            record = overlay_publication_open(path.c_str());
            // Time of the latest try only, without the pauses between tries.
            us = (monotonic_ns() - t0) / 1000;
            if (record) break;
        }

        l.lock();
        // The lock is held from here until the record is queued, unless the wait below has to
        // block, so the record does not drop out of sight between the two counts.
        --job.preparing;
        ++job.prep_count;
        job.prep_total_us += us;
        job.prep_last_us = us;
        if (us > job.prep_max_us) job.prep_max_us = us;
        if (!record) {
            ++job.prep_fail;
            ++job.prep_giveup;
            ++job.publish_fail;
            job.wake.notify_all();
            continue;
        }
        job.wake.wait(l, [] { return job.shutdown || job.ready.empty(); });
        if (job.shutdown) {
            l.unlock();
            // The record was not handed over, so the worker still owns it and must release it.
            overlay_publication_discard(record);
            return;
        }
        job.ready.push_back(record);
        job.publish_ready = 1;
        if (job.publish_ready > job.highwater) job.highwater = job.publish_ready;
    }
}

// Must be called without job.lock, since both threads need it to finish. The joinable tests allow
// repeated calls.
void join_threads() {
    if (job.worker.joinable()) job.worker.join();
    if (job.reader.joinable()) job.reader.join();
}

// Refuses while a shard is being prepared or published; else drops both queues.
bool queues_reset() {
    std::deque<std::string> paths;
    std::deque<OverlayPublication*> prepared;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        if (job.preparing || job.loading) return false;
        paths.swap(job.published);
        prepared.swap(job.ready);
        job.publish_ready = 0;
        job.wake.notify_all();
    }
    // Done after the lock is released; the swap has already taken the records out of reach of
    // other threads.
    for (OverlayPublication* r : prepared) overlay_publication_discard(r);
    return true;
}

// Also used when the child or a thread could not be started. Takes job.lock itself, so the caller
// must not hold it.
void run_failed() {
    std::string output;
    uint32_t count = 0;
    int last = 0;
    bool warn = false;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        ++job.fails;
        if (job.consecutive <= 30) ++job.consecutive;
        const uint32_t shift = job.consecutive - 1 < 18 ? job.consecutive - 1 : 18;
        // The delay doubles from 1 s: 1, 2, 4 and so on up to 256 s at the ninth failure; the
        // tenth would be 512 s and is held at 300 s, like those after it.
        const uint64_t delay = std::min<uint64_t>(1000ull << shift, 300000ull);
        job.deadline = now_ms() + delay;
        job.has_deadline = true;
        // The warning comes at the third failure in a row and once only: a success does not clear
        // the flag, only autocompile_job_reset does.
        if (job.consecutive >= 3 && !job.warned) {
            job.warned = warn = true;
            count = job.consecutive;
            last = job.last_exit;
            output = job.tail.size() > 8191 ? job.tail.substr(job.tail.size() - 8191) : job.tail;
        }
    }
    if (!warn) return;
    autocompile_degraded_note(
        "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native code, so "
        "overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: every path "
        "in it must resolve from the process working directory.",
        count, last);
    if (output.empty()) output = "    (no output captured)\n";
    std::printf("tanvelisk: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
                "  Last compiler output:\n%s%s",
                count, last, output.c_str(), output.back() == '\n' ? "" : "\n");
    std::fflush(stdout);
}

const AutocompileOps ops = {"gcc", autocompile_configured, overlay_autocompile_spawn, autocompile_running,
                            autocompile_finish};

}  // namespace

const AutocompileOps* autocompile_ops() { return &ops; }

bool autocompile_configured() { return !autocompile_config().command.argv.empty(); }

bool autocompile_running() { return state.load() != JOB_IDLE; }

// The three counts must come in this order; further name=number fields are checked and ignored.
// "PSX_SHARD_RESULT ok=3 failed=0 skipped=1 ms=7" gives 3, 0 and 1. The outputs are written only
// when the whole line fits.
bool autocompile_result_scan(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
    const char* p = line;
    uint32_t a = 0, b = 0, c = 0;
    if (!expect(p, "PSX_SHARD_RESULT ok=") || !parse_u32(p, &a) || !expect(p, " failed=") || !parse_u32(p, &b) ||
        !expect(p, " skipped=") || !parse_u32(p, &c))
        return false;
    for (;;) {
        // A number must end at a blank or at the end of the line, so "skipped=1x" is refused.
        if (*p && !is_blank(*p)) return false;
        while (is_blank(*p)) ++p;
        if (!*p) break;
        const char* name = p;
        while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_') ++p;
        uint32_t v;
        if (p == name || *p != '=' || !parse_u32(++p, &v)) return false;
    }
    *ok = a, *failed = b, *skipped = c;
    return true;
}

// False without a recorded failure means not now: no command, a run not yet finished, the back-off
// still lasting, or a shard in progress. A start that was tried and failed goes through run_failed
// and lengthens the back-off.
bool overlay_autocompile_spawn() {
    const AutocompileConfig& cfg = autocompile_config();
    if (cfg.command.argv.empty() || state.load() != JOB_IDLE) return false;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        if (job.has_deadline && now_ms() < job.deadline) return false;
    }
    if (!queues_reset()) return false;
    join_threads();   // the last run's threads have ended; a shutdown may have left them unjoined
    {
        std::lock_guard<std::mutex> hold(job.lock);
        // Clears what belongs to one run; totals and the back-off survive. It has to happen before
        // the threads start, above all for shutdown and reader_done, which would make a new worker
        // leave at once.
        job.dropped = job.alloc_fail = job.publish_fail = 0;
        job.highwater = 0;
        job.prep_count = job.prep_fail = job.prep_retry = job.prep_giveup = 0;
        job.prep_total_us = job.prep_max_us = job.prep_last_us = 0;
        job.loading = 0;
        job.reader_done = job.shutdown = false;
        job.line.clear();
        job.overflow = false;
        job.tail.clear();
        job.last_exit = -1;
        job.shard_ok = job.shard_fail = job.shard_skipped = 0;
        job.result_seen = false;
    }
    SpawnOptions options;
    options.cwd = cfg.working_dir;
    options.search_path = cfg.command.argv[0].find('/') == std::string::npos;
    if (!cfg.cache_dir.empty()) options.env.push_back("PSX_OVERLAY_CACHE_DIR=" + cfg.cache_dir);
    if (!cfg.capture_path.empty()) options.env.push_back("PSX_OVERLAY_CAPTURES=" + cfg.capture_path);
    options.env.push_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
    options.env.push_back("PSX_OVERLAY_FLAVOR=2");
    options.env.push_back(std::string("PSX_OVERLAY_ARCH_ABI=") + overlay_arch_abi());

    SpawnedChild child;
    int error = 0;
    if (!platform_spawn_start(cfg.command.argv, options, kChildNice, &child, &error)) {
        run_failed();
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(job.lock);
        job.group = child.pid;
        ++job.runs;
    }
    // Set before the threads exist: the worker later stores JOB_DONE, and a store placed after
    // their start could overwrite it.
    state.store(JOB_RUNNING);
    try {
        job.worker = std::thread(worker_main);
    } catch (const std::system_error&) {
        // No reader will do it, so the child is ended, its output closed and its exit collected
        // here.
        platform_child_kill_group(child.pid);
        platform_child_close_output(&child);
        platform_child_wait(&child);
        job.group = -1;
        state.store(JOB_IDLE);
        run_failed();
        return false;
    }
    try {
        job.reader = std::thread(reader_main, child);
    } catch (const std::system_error&) {
        platform_child_kill_group(child.pid);
        platform_child_close_output(&child);
        platform_child_wait(&child);
        {
            std::lock_guard<std::mutex> hold(job.lock);
            // The worker is already waiting and no reader will ever set reader_done, so shutdown
            // is what lets the join below return. The next spawn clears the flag.
            job.shutdown = true;
            job.group = -1;
            job.wake.notify_all();
        }
        job.worker.join();
        state.store(JOB_IDLE);
        run_failed();
        return false;
    }
    return true;
}

// Meant to be called again and again: a call loads at most one record, and it joins the threads
// only after the worker has reported the end.
void autocompile_finish() {
    if (!initialised()) return;
    OverlayPublication* record = nullptr;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        if (!job.ready.empty()) {
            record = job.ready.front();
            job.ready.pop_front();
            --job.publish_ready;
            // Raised in the same locked step that empties the ready queue, so the worker does not
            // open the next path before this one is loaded.
            ++job.loading;
        }
    }
    if (record) {
        // Runs without the lock, so the reader can go on emptying the child's output meanwhile.
        const int made = overlay_publication_load(record);
        std::lock_guard<std::mutex> hold(job.lock);
        if (made <= 0) ++job.publish_fail;
        --job.loading;
        ++job.rescans;
        job.wake.notify_all();
    }
    if (state.load() != JOB_DONE) return;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        // The worker can report done while its last record still waits in the ready queue; a later
        // call loads it and then closes the run.
        if (!job.published.empty() || !job.ready.empty() || job.preparing || job.loading) return;
    }
    join_threads();
    bool success;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        // The child has been waited for and its number may be reused, so a later shutdown must not
        // signal it.
        job.group = -1;
        // Fallback when no complete line was accepted as a result. It walks the tail backwards and
        // tries only the last line that contains the marker. For "a\nb\n" it looks at the empty
        // text after the final newline, then "b", then "a".
        if (!job.result_seen) {
            size_t end = job.tail.size();
            while (end > 0) {
                const size_t start = job.tail.rfind('\n', end - 1);
                const size_t from = start == std::string::npos ? 0 : start + 1;
                std::string line = job.tail.substr(from, end - from);
                if (line.find("PSX_SHARD_RESULT") != std::string::npos) {
                    line = line.substr(0, 255);
                    while (!line.empty() && line.back() == '\r') line.pop_back();
                    job.result_seen =
                        autocompile_result_scan(line.c_str(), &job.shard_ok, &job.shard_fail, &job.shard_skipped);
                    break;
                }
                if (start == std::string::npos) break;
                end = start;
            }
        }
        if (job.result_seen && job.shard_fail > 0) job.shard_fail_total += job.shard_fail;
        // A zero exit code is not enough: without a result line, or with one shard that failed,
        // was dropped or could not be loaded, the run counts as failed.
        success = job.last_exit == 0 && job.result_seen && job.shard_fail == 0 && job.alloc_fail == 0 &&
                  job.publish_fail == 0 && job.dropped == 0;
    }
    state.store(JOB_IDLE);
    // Done after failed runs as well, since some shards may have been written before the failure.
    overlay_cache_rescan();
    {
        std::lock_guard<std::mutex> hold(job.lock);
        ++job.rescans;
        if (success) {
            job.consecutive = 0;
            job.has_deadline = false;
        }
    }
    if (!success) run_failed();
}

void autocompile_shutdown() {
    if (!initialised()) return;
    int group;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        job.shutdown = true;
        job.wake.notify_all();
        group = job.group;
        job.group = -1;
    }
    // The order matters: the flag releases the worker, and killing the group ends the output the
    // reader is blocked on. Without the kill the join would last as long as the child.
    platform_child_kill_group(group);
    join_threads();
    queues_reset();
    state.store(JOB_IDLE);
}

void json_escape_into(char* dest, size_t size, const char* text, size_t length) {
    if (size == 0) return;
    size_t o = 0;
    for (size_t i = 0; i < length && text; ++i) {
        if (size < 8 || o >= size - 8) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t') dest[o++] = '\\', dest[o++] = 't';
        else if (c == '\n') dest[o++] = '\\', dest[o++] = 'n';
        else if (c == '\r') continue;
        else if (c == '"' || c == '\\') dest[o++] = '\\', dest[o++] = char(c);
        else if (c < 0x20 || c > 0x7F) o += size_t(std::snprintf(dest + o, size - o, "\\u%04x", c));
        else dest[o++] = char(c);
    }
    dest[o < size ? o : size - 1] = 0;
}

// Copies the counters under the lock and formats afterwards, so the reader is not held up. The
// state is read separately and may be a step ahead of the counts. If the buffer is too small the
// JSON is cut and the return value is size - 1.
size_t autocompile_status_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    char reason[720], tail[2048];
    const char* degraded = autocompile_degraded_reason();
    json_escape_into(reason, sizeof reason, degraded ? degraded : "", degraded ? std::strlen(degraded) : 0);
    Job copy_counters;
    std::string tail_text;
    uint64_t retry = 0;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        const uint64_t now = now_ms();
        if (job.has_deadline && job.deadline > now) retry = job.deadline - now;
        tail_text = job.tail.size() > 900 ? job.tail.substr(job.tail.size() - 900) : job.tail;
#define COPY(f) copy_counters.f = job.f
        COPY(runs), COPY(fails), COPY(rescans), COPY(last_exit), COPY(consecutive), COPY(shard_ok), COPY(shard_fail),
            COPY(shard_skipped), COPY(shard_fail_total), COPY(result_seen), COPY(publish_ready), COPY(highwater),
            COPY(preparing), COPY(prep_count), COPY(prep_fail), COPY(prep_retry), COPY(prep_giveup),
            COPY(prep_total_us), COPY(prep_max_us), COPY(prep_last_us);
#undef COPY
    }
    json_escape_into(tail, sizeof tail, tail_text.c_str(), tail_text.size());
    // In the order of the JOB_ values, which index it.
    static const char* const names[] = {"idle", "running", "done"};
    const Job& j = copy_counters;
    const int n = std::snprintf(
        buffer, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        degraded ? 1 : 0, reason, autocompile_configured() ? 1 : 0, names[state.load() % 3], j.runs, j.fails,
        j.rescans, j.last_exit, j.consecutive, static_cast<unsigned long long>(retry), j.shard_ok, j.shard_fail,
        j.shard_skipped, j.shard_fail_total, j.result_seen ? 1 : 0, j.publish_ready, j.highwater, j.preparing,
        j.prep_count, j.prep_fail, j.prep_retry, j.prep_giveup, static_cast<unsigned long long>(j.prep_total_us),
        static_cast<unsigned long long>(j.prep_max_us), static_cast<unsigned long long>(j.prep_last_us), tail);
    if (n < 0) return 0;
    return size_t(n) < size ? size_t(n) : size - 1;
}

// Replaces the clock used for the back-off; null brings back the platform's.
void autocompile_clock_set(uint64_t (*ms)()) { clock_ms = ms; }

void autocompile_job_reset() {
    autocompile_shutdown();
    // Repeated because autocompile_shutdown does nothing while the configuration is uninitialised.
    // Reset the job before the configuration: otherwise a running child is not killed and this
    // join waits for it to end by itself.
    join_threads();
    queues_reset();
    std::lock_guard<std::mutex> hold(job.lock);
    job.shutdown = job.reader_done = false;
    job.group = -1;
    job.line.clear();
    job.overflow = false;
    job.tail.clear();
    job.publish_ready = job.highwater = job.preparing = job.loading = 0;
    job.dropped = job.alloc_fail = job.publish_fail = 0;
    job.prep_count = job.prep_fail = job.prep_retry = job.prep_giveup = 0;
    job.prep_total_us = job.prep_max_us = job.prep_last_us = 0;
    job.shard_ok = job.shard_fail = job.shard_skipped = 0;
    job.result_seen = false;
    job.runs = job.fails = job.rescans = job.consecutive = job.shard_fail_total = 0;
    job.last_exit = -1;
    job.has_deadline = false;
    job.deadline = 0;
    job.warned = false;
    state.store(JOB_IDLE);
}
