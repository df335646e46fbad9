/*
 * Tries the report file first and halts either way, so a failed write costs one stderr line.
 */
#include "runtime/trace/crash_report.h"

#include <cstdio>

#include "runtime/trace/fatal.h"

bool crash_report_write(const char* text) {
    FILE* f = std::fopen("psx_crash.txt", "w");
    if (f == nullptr) return false;
    bool ok = std::fprintf(f, "%s\n", text ? text : "") >= 0;
    // fclose comes first so the file is closed even after a failed print, and its own failure
    // counts too.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

void crash_line(const char* text) {
    if (!crash_report_write(text)) std::fprintf(stderr, "tanvelisk: could not write psx_crash.txt\n");
    fatal_halt(text);
}
