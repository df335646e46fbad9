/*
 * Takes stack samples by signal. platform_thread_sample takes a lock, raises a flag, signals the
 * target and waits on a semaphore; on_sample, running on the interrupted thread, fills one static
 * buffer and posts that semaphore. The frames are copied out before the lock is released, because
 * all callers share the buffer. platform_symbolize uses none of this state and can run at any
 * later time.
 */
#include "platform/thread_sample.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int MAX_FRAMES = 160;

uintptr_t sample_frames[MAX_FRAMES];
std::atomic<int> sample_count{0};
std::atomic<uint32_t> sample_wanted{0};   // generation the handler should answer
sem_t sample_done;
std::once_flag init_once;
bool init_ok = false;
std::mutex sample_lock;

// A function rather than a constant, because glibc supplies SIGRTMIN at run time.
int sample_signal() { return SIGRTMIN + 3; }

void on_sample(int, siginfo_t*, void* raw) {
    // The signal can land between a failed call and the thread's look at errno.
    const int saved_errno = errno;
    void* raw_frames[MAX_FRAMES];
    int n = ::backtrace(raw_frames, MAX_FRAMES);
    uintptr_t rip = 0;
#if defined(__x86_64__)
    if (raw != nullptr) rip = uintptr_t(static_cast<const ucontext_t*>(raw)->uc_mcontext.gregs[REG_RIP]);
#endif
    // Drop the handler's own frames: start after the interrupted instruction's entry.
    int start = -1;
    // backtrace also lists the handler and the signal return. With frames {handler, return, rip,
    // caller} the match is at 2, start becomes 3 and the output is rip, caller.
    for (int i = 0; i < n; ++i)
        if (reinterpret_cast<uintptr_t>(raw_frames[i]) == rip) {
            start = i + 1;
            break;
        }
    // Without a match the first two frames are taken for the handler's; with fewer than two, none
    // are copied.
    if (start < 0) start = n < 2 ? n : 2;
    int out = 0;
    if (rip != 0) sample_frames[out++] = rip;
    for (int i = start; i < n && out < MAX_FRAMES; ++i) sample_frames[out++] = reinterpret_cast<uintptr_t>(raw_frames[i]);
    sample_count.store(out, std::memory_order_release);
    if (sample_wanted.load(std::memory_order_acquire) != 0) ::sem_post(&sample_done);
    errno = saved_errno;
}

void init_once_body() {
    if (::sem_init(&sample_done, 0, 0) != 0) return;
    void* warm[4];
    ::backtrace(warm, 4);   // loads the unwinder now, not inside the handler
    struct sigaction sa {};
    sa.sa_sigaction = on_sample;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    init_ok = ::sigaction(sample_signal(), &sa, nullptr) == 0;
}

}  // namespace

PlatformThreadHandle platform_thread_handle() { return static_cast<PlatformThreadHandle>(::pthread_self()); }

bool platform_thread_is_current(PlatformThreadHandle thread) {
    return ::pthread_equal(static_cast<pthread_t>(thread), ::pthread_self()) != 0;
}

bool platform_sampler_init() {
    std::call_once(init_once, init_once_body);
    return init_ok;
}

int platform_thread_sample(PlatformThreadHandle thread, uintptr_t* frames, int max) {
    if (!platform_sampler_init() || platform_thread_is_current(thread) || frames == nullptr || max <= 0) return -1;
    std::lock_guard<std::mutex> guard(sample_lock);
    while (::sem_trywait(&sample_done) == 0) {}   // a late answer of an earlier sample
    sample_count.store(0, std::memory_order_relaxed);
    sample_wanted.store(1, std::memory_order_release);
    if (::pthread_kill(static_cast<pthread_t>(thread), sample_signal()) != 0) {
        sample_wanted.store(0);
        return -1;
    }
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    // The deadline is absolute, so a retry after EINTR does not lengthen the wait.
    until.tv_sec += 1;
    int rc;
    do rc = ::sem_timedwait(&sample_done, &until);
    while (rc != 0 && errno == EINTR);
    // Lowered after a timeout too, so that a handler that first runs then does not post.
    sample_wanted.store(0, std::memory_order_release);
    if (rc != 0) return -1;
    int n = sample_count.load(std::memory_order_acquire);
    // Frames are stored innermost first, so this cut drops the outermost callers.
    if (n > max) n = max;
    for (int i = 0; i < n; ++i) frames[i] = sample_frames[i];
    return n;
}

bool platform_symbolize(uintptr_t address, PlatformSymbol* out) {
    if (out == nullptr) return false;
    *out = PlatformSymbol{};
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(address), &info) == 0) return false;
    if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
        out->has_module = true;
        std::snprintf(out->module, sizeof out->module, "%s", info.dli_fname);
        out->module_base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    // An address may have an image but no exported symbol near it; the module alone still counts
    // as success.
    if (info.dli_sname != nullptr) {
        out->has_symbol = true;
        int status = 0;
        // A plain C name gives a non-zero status and is then used as it stands. The result is
        // malloc'd, and free accepts the null of a failure.
        char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::snprintf(out->name, sizeof out->name, "%s", status == 0 && plain != nullptr ? plain : info.dli_sname);
        std::free(plain);
        out->displacement = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
    return out->has_symbol || out->has_module;
}
