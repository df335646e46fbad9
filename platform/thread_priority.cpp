#include "platform/thread_priority.h"

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void platform_thread_lower_priority() {
    // On Linux the nice value belongs to each thread, addressed by its thread id; one step
    // above the process's value is "below normal".
    const id_t tid = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    if (current >= 19) return;
    ::setpriority(PRIO_PROCESS, tid, current + 1);
}

void platform_thread_nice(int value) {
    const id_t tid = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if ((current == -1 && errno != 0) || current >= value) return;
    ::setpriority(PRIO_PROCESS, tid, value);
}

void platform_thread_raise_priority() {
    // One nice step below the process's value; unprivileged processes are usually refused,
    // which leaves the thread at normal priority.
    const id_t tid = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    if (current <= -20) return;
    ::setpriority(PRIO_PROCESS, tid, current - 1);
}
