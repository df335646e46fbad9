/*
 * Ends emulation after a fatal error and keeps the first cause for later readers. Atomic flags let
 * one caller claim the reason and one caller run the report hooks; every caller then ends in the
 * server loop or in process exit.
 */
#include "runtime/trace/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/process.h"
#include "runtime/core/debug_hooks.h"

namespace {
// The first reason only: a fatal stop raised while reporting another keeps the original cause.
char first_reason[512];
std::atomic<bool> reason_claimed{false};
std::atomic<bool> reason_ready{false};
std::atomic<bool> fatal_entered{false};

bool claim_reason(const char* text) {
    // The exchange lets one caller through to write the buffer. The ready flag is set only after
    // the copy, so fatal_reason returns null rather than half a text.
    if (reason_claimed.exchange(true)) return false;
    size_t n = std::strlen(text);
    if (n >= sizeof first_reason) n = sizeof first_reason - 1;
    std::memcpy(first_reason, text, n);
    first_reason[n] = '\0';
    reason_ready.store(true);
    return true;
}
}  // namespace

const char* fatal_reason() { return reason_ready.load() ? first_reason : nullptr; }

void fatal_reason_set_if_none(const char* text) { claim_reason(text ? text : "(fatal)"); }

void fatal_halt(const char* message) {
    const char* text = message ? message : "(fatal)";
    // A fatal stop raised inside a report hook skips this block, so the reports cannot recurse.
    if (!fatal_entered.exchange(true)) {
        claim_reason(text);
        if (runtime_debug_hooks.run_report) runtime_debug_hooks.run_report(text);
        if (runtime_debug_hooks.fatal_dump) runtime_debug_hooks.fatal_dump(text);
    }
    int port = 0;
    if (runtime_debug_hooks.debug_server_listening && runtime_debug_hooks.debug_server_listening(&port)) {
        std::fprintf(stderr,
                     "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                     "ring queries.\n",
                     text, port);
        std::fflush(stderr);
        // Polling here keeps debug commands served, and the sleep avoids a busy loop.
        for (;;) {
            debug_safe_point_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::fprintf(stderr, "FATAL: %s\n", text);
    platform_exit(1);
}
