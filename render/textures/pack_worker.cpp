// Pack worker thread, dump finishing and the restart of a failed dump session.
#include "render/textures/pack_worker.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "platform/thread_priority.h"
#include "render/textures/dump_emission.h"
#include "render/textures/dump_history.h"
#include "render/textures/dump_writer.h"
#include "render/textures/pack_image_cache.h"

namespace {

// Four bytes per pixel: 256 x 256 gives 262144. The cast comes first so that the product is formed
// in 64 bits.
uint64_t job_bytes(const DumpJob& job) {
    return job.image ? uint64_t(job.image->width) * job.image->height * 4 : 0;
}

// Writes the front dump job with the lock released, then accounts for it.
void write_next_dump(TexturePack& pack, std::unique_lock<std::mutex>& lock) {
    // The queue must not be empty. Popping and setting dump_busy happen under one lock, so
    // texpack_finish_dumps cannot find the queue empty and the worker free while this job is still
    // unwritten.
    DumpJob job = std::move(pack.dump_queue.front());
    pack.dump_queue.pop_front();
    pack.dump_busy = true;
    lock.unlock();
    pack.worker_wake.notify_all();  // a producer may be waiting for room

    std::string error;
    const bool ok = dump_write_job(job, error);
    // Taken before the reset, since a job without an image counts as 0 bytes and dump_queue_bytes
    // would never go down.
    const uint64_t bytes = job_bytes(job);
    job.image.reset();

    lock.lock();
    pack.dump_queue_bytes -= bytes;
    pack.dump_busy = false;
    if (!ok) {
        try {
            // The text must not be empty, because texpack_finish_dumps recognises a failure by a
            // non-empty worker_error. A later failure replaces an earlier text.
            pack.worker_error = error.empty() ? "texture dump allocation failed" : error;
        } catch (...) {
            // No memory for the text: the earlier text, if any, stays.
        }
    }
    // Unlocked while notifying so that woken threads can take the mutex. Both variables are
    // needed: texpack_finish_dumps waits on worker_wake, texpack_wait_worker_idle on worker_idle.
    lock.unlock();
    pack.worker_wake.notify_all();
    pack.worker_idle.notify_all();
    lock.lock();
}

}  // namespace

void texpack_worker_main(TexturePack* pack) {
    platform_thread_lower_priority();
    std::unique_lock<std::mutex> lock(pack->worker_mutex);
    for (;;) {
        // The condition is tested under the lock before sleeping, so work queued before the thread
        // got here is not missed.
        pack->worker_wake.wait(lock, [pack] {
            return pack->worker_stop || !pack->load_queue.empty() || !pack->dump_queue.empty();
        });
        // Queued dumps are always written, even when stopping; queued loads are abandoned.
        if (pack->worker_stop && pack->dump_queue.empty()) break;
        // One job per turn, so a dump queued during a load goes ahead of the next load. Reaching
        // the else branch means that load_queue is not empty.
        if (!pack->dump_queue.empty()) write_next_dump(*pack, lock);
        else texpack_load_next(*pack, lock);
    }
    pack->worker_idle.notify_all();
}

void texpack_start_worker(TexturePack& pack) {
    // A thread stays joinable after its function returns until it is joined, so a worker that has
    // ended is not started again here.
    if (pack.worker_thread.joinable()) return;
    try {
        // The new thread blocks on worker_mutex until the caller releases it, then finds whatever
        // was queued meanwhile.
        pack.worker_thread = std::thread(texpack_worker_main, &pack);
    } catch (const std::system_error&) {
        throw std::runtime_error("thread constructor failed");
    }
}

// Returns 1 when everything was written, otherwise -1 with a text in msg; a null pack leaves msg
// alone. Pending sources are dumped first, then the queue is waited out.
int texpack_finish_dumps(TexturePack* pack, char* msg, uint64_t msg_size) {
    if (!pack) return -1;
    bool failed = false;
    try {
        // A failed source does not stop the loop; the others still get their dump and the failure
        // is reported after the wait.
        for (const std::shared_ptr<Source>& source : pack->pending_sources)
            if (source && !source_dump(pack, *source, false)) failed = true;
    } catch (const std::bad_alloc&) {
        write_error_text(msg, size_t(msg_size), "texture dump finalization allocation failed");
        return -1;
    } catch (const std::exception& e) {
        write_error_text(msg, size_t(msg_size), e.what());
        return -1;
    } catch (...) {
        write_error_text(msg, size_t(msg_size), "texture dump finalization allocation failed");
        return -1;
    }

    std::unique_lock<std::mutex> lock(pack->worker_mutex);
    // Both halves are needed: the queue is already empty while its last job is being written.
    pack->worker_wake.wait(lock, [pack] { return pack->dump_queue.empty() && !pack->dump_busy; });
    // The worker's error takes precedence over dump_error. It is not cleared here, so later calls
    // keep failing until texpack_dump_restart.
    if (!pack->worker_error.empty()) {
        write_error_text(msg, size_t(msg_size), pack->worker_error.c_str());
        return -1;
    }
    if (failed) {
        write_error_text(msg, size_t(msg_size), pack->dump_error.c_str());
        return -1;
    }
    return 1;
}

void texpack_dump_restart(TexturePack* pack) {
    if (!pack) return;
    // Comes first so that no job of the old session can set worker_error after it is cleared
    // below.
    texpack_finish_dumps(pack, nullptr, 0);
    try {
        pack->dump_history = dump_history_create();
    } catch (...) {
        // No memory for a new history: the old one stays (it may be shared with another pack).
    }
    pack->dump_error.clear();
    // The worker writes worker_error under this mutex, so clearing it needs the lock.
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    pack->worker_error.clear();
}

void texpack_wait_worker_idle(TexturePack* pack) {
    if (!pack) return;
    std::unique_lock<std::mutex> lock(pack->worker_mutex);
    pack->worker_idle.wait(lock, [pack] {
        return pack->load_queue.empty() && pack->dump_queue.empty() && !pack->dump_busy && !pack->load_busy;
    });
}
