/*
 * Turns fatal signals into a PlatformFault record for one registered handler, and forwards five
 * request signals to a handler each. Both kinds of handler sit in plain globals, stored before the
 * matching sigaction call so that a signal arriving at once finds them. After the fault handler
 * returns, on_fault restores the default action and raises the signal again. The raw output
 * helpers work with system calls and stack or caller buffers, without the heap, so handlers can
 * use them.
 */
#include "platform/crash_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/proc_maps.h"

namespace {

PlatformFaultHandler fault_handler = nullptr;
PlatformSignalHandler request_handlers[5] = {};
alignas(64) unsigned char alt_stack[256 * 1024];

// Indexed by PlatformSignal, as request_handlers is, so the order must follow the enumerators:
// PLATFORM_SIGNAL_HANGUP is 2 and selects SIGHUP.
const int signal_numbers[5] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
const int fault_signals[4] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void on_fault(int sig, siginfo_t* info, void* raw) {
    // The interrupted code may be about to read errno, so the calls made here must not change it.
    const int saved_errno = errno;
    PlatformFault f{};
    f.signal = sig;
    f.code = uint32_t(sig);
    f.access = '?';
    // kill, tgkill, raise and sigqueue give a code of 0 or below: no instruction touched memory.
    f.sent = info != nullptr && info->si_code <= 0;
    const ucontext_t* uc = static_cast<const ucontext_t*>(raw);
#if defined(__x86_64__)
    if (uc != nullptr) {
        const greg_t* g = uc->uc_mcontext.gregs;
        f.rip = uintptr_t(g[REG_RIP]);
        f.rsp = uintptr_t(g[REG_RSP]);
        f.rax = uintptr_t(g[REG_RAX]);
        f.rcx = uintptr_t(g[REG_RCX]);
        f.rdx = uintptr_t(g[REG_RDX]);
        f.r8 = uintptr_t(g[REG_R8]);
        f.r9 = uintptr_t(g[REG_R9]);
        if ((sig == SIGSEGV || sig == SIGBUS) && !f.sent) {
            const unsigned long err = static_cast<unsigned long>(g[REG_ERR]);
            // Bit 0x10 marks an instruction fetch and bit 0x2 a write: error code 0x14 gives 'x',
            // 0x6 gives 'w' and 0x4 gives 'r'.
            f.access = (err & 0x10) ? 'x' : (err & 0x2) ? 'w' : 'r';
        }
    }
#endif
    // For a sent signal si_addr shares its storage with the sender's ids, so it is no address and
    // the field stays 0.
    if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr && !f.sent) f.fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    f.thread_id = platform_thread_kernel_id();
    platform_maps_load();
    uintptr_t lo = 0, hi = 0;
    // The stack bounds are those of the mapping that holds the stack pointer; if none is found,
    // both stay 0.
    if (f.rsp != 0 && platform_maps_region(f.rsp, &lo, &hi)) {
        f.stack_base = hi;
        f.stack_limit = lo;
    }
    if (fault_handler != nullptr) fault_handler(f);
    // The default action ends the process: a real fault repeats when the instruction runs
    // again, a sent signal is raised once more and delivered when this handler returns.
    platform_signal_reraise_default(sig);
    errno = saved_errno;
}

void on_request(int sig) {
    for (int i = 0; i < 5; ++i)
        if (signal_numbers[i] == sig && request_handlers[i] != nullptr) {
            const int saved_errno = errno;
            request_handlers[i](sig);
            errno = saved_errno;
        }
}

}  // namespace

bool platform_install_fault_handler(PlatformFaultHandler handler) {
    fault_handler = handler;
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    ss.ss_flags = 0;
    bool ok = ::sigaltstack(&ss, nullptr) == 0;
    for (int sig : fault_signals) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        // SA_RESETHAND puts the default action back on entry, so the same signal raised again
        // inside the handler cannot re-enter it.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        // sigaction comes before ok in the expression, so the remaining signals are still
        // installed after one fails.
        ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
    }
    return ok;
}

bool platform_install_signal_handler(PlatformSignal which, PlatformSignalHandler handler) {
    if (which < 0 || which > PLATFORM_SIGNAL_ABORT) return false;
    request_handlers[which] = handler;
    struct sigaction sa {};
    sa.sa_handler = on_request;
    sa.sa_flags = SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(signal_numbers[which], &sa, nullptr) == 0;
}

int platform_signal_number(PlatformSignal which) {
    return which >= 0 && which <= PLATFORM_SIGNAL_ABORT ? signal_numbers[which] : 0;
}

void platform_signal_reraise_default(int signal_number) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(signal_number, &sa, nullptr);
    ::raise(signal_number);
}

void platform_exit_now(int status) { ::_exit(status); }

void platform_write_stderr_raw(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(2, text, left);
        // A write interrupted before it moved any byte is repeated; a short write just advances
        // text and left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

bool platform_current_dir_raw(char* out, uint64_t size) {
    if (size == 0) return false;
    if (::getcwd(out, size) != nullptr) return true;
    // A failed getcwd leaves the buffer undefined, so callers get an empty string instead.
    out[0] = '\0';
    return false;
}

bool platform_write_file_raw(const char* path, const void* data, uint64_t size) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bool ok = true;
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        size -= uint64_t(n);
    }
    // close runs even after a failed write, and its own error also counts as failure.
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path);   // never leave half a file
    return ok;
}

uint64_t platform_thread_kernel_id() { return uint64_t(::syscall(SYS_gettid)); }

bool platform_replace_file_raw(const char* path, const void* data, uint64_t size) {
    char temp[4096];
    size_t n = std::strlen(path);
    // The 5 bytes are ".tmp" and its terminator, so the longest accepted path has 4091 characters.
    if (n + 5 > sizeof temp) return false;
    std::memcpy(temp, path, n);
    std::memcpy(temp + n, ".tmp", 5);
    if (!platform_write_file_raw(temp, data, size)) {
        ::unlink(temp);
        return false;
    }
    // The temporary name lies in the same folder, hence on the same file system, which rename
    // needs to replace path in one step.
    if (::rename(temp, path) != 0) {
        ::unlink(temp);
        return false;
    }
    return true;
}
