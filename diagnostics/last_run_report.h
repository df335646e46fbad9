// The last-run report psx_last_run_report.json: the machine-readable account of how the run
// ended.
#pragma once
#include <cstdint>

// Writes the report with the given reason. Not built yet: writes nothing.
void write_last_run_report(const char* reason, uint32_t code);
