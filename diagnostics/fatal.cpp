#include "diagnostics/fatal.h"

#include "diagnostics/last_run_report.h"
#include "platform/process.h"

#include <cstdio>

namespace {
// The first reason only: a fatal stop raised while reporting another keeps the original cause.
char first_reason[512];
bool reason_recorded = false;
}  // namespace

const char* fatal_reason() { return reason_recorded ? first_reason : nullptr; }

void fatal_halt(const char* message) {
    const char* text = message ? message : "(no reason given)";
    if (!reason_recorded) {
        std::snprintf(first_reason, sizeof first_reason, "%s", text);
        reason_recorded = true;
        write_last_run_report(first_reason, 0);
    }
    std::fprintf(stderr, "FATAL: %s\n", text);
    platform_exit(1);
}
