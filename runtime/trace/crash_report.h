// The one-line crash report: a fatal guest or runtime error leaves its reason in psx_crash.txt
// in the current directory, then the process stops through the fatal stop.
#pragma once

// Writes text and a newline to psx_crash.txt (created or truncated), then fatal_halt(text).
[[noreturn]] void crash_line(const char* text);
// The file part of crash_line alone: false when the file could not be written.
bool crash_report_write(const char* text);
