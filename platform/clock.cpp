#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace {

uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

const uint64_t start_ns = now_ns();

// Sleeps until an absolute point of the monotonic clock: a signal that interrupts the sleep
// resumes it without adding to its length.
void sleep_ns(uint64_t ns) {
    const uint64_t until = now_ns() + ns;
    timespec ts{};
    ts.tv_sec = time_t(until / 1000000000ull);
    ts.tv_nsec = long(until % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace

uint64_t perf_counter() { return now_ns(); }
uint64_t perf_frequency() { return 1000000000ull; }
uint64_t monotonic_ns() { return now_ns(); }
uint64_t platform_tick_ms() { return now_ns() / 1000000ull; }
uint32_t host_ticks_ms() { return uint32_t((now_ns() - start_ns) / 1000000ull); }
void host_sleep_ms(uint32_t ms) { sleep_ns(uint64_t(ms) * 1000000ull); }
void host_sleep_us(uint32_t us) { sleep_ns(uint64_t(us) * 1000ull); }
