/*
 * Ends the process through std::exit and keeps a locked list of registered exit handlers so that
 * duplicates are skipped.
 */
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

void platform_exit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

bool platform_at_exit(void (*fn)()) {
    static std::mutex lock;
    static std::vector<void (*)()> registered;
    std::lock_guard<std::mutex> hold(lock);
    for (void (*known)() : registered) {
        if (known == fn) return true;
    }
    if (std::atexit(fn) != 0) return false;
    // Recorded only after atexit accepted it, so a refused function can be tried again.
    registered.push_back(fn);
    return true;
}
