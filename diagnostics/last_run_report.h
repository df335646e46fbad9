// The last-run report psx_last_run_report.json in the current folder: the machine-readable
// account of how the run ended, composed in a static 8 MiB buffer without the heap so that the
// fault and abort handlers can write it.
#pragma once

struct PlatformFault;

// Composes and writes the report with the given reason ("(unknown)" when null or empty) and,
// for a fault, its details (the "seh" section). The file is written first with the native
// stack left as null, then again in full, so a crash while scanning still leaves a whole
// report. One writer at a time: a report asked for while another is being written is skipped.
void write_last_run_report(const char* reason, const PlatformFault* fault);
// The report's file name, in the working folder.
const char* last_run_report_file();
