#include "diagnostics/fatal.h"

#include "platform/process.h"

#include <cstdio>

void fatal_halt(const char* message) {
    std::fprintf(stderr, "FATAL: %s\n", message ? message : "(no reason given)");
    platform_exit(1);
}
