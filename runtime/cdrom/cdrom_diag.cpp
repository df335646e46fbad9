// NOT YET BUILT: the CD-ROM diagnostic rings are absent. Records are dropped and no timing
// record is ever opened, until the diagnostics replace these bodies.
#include "runtime/cdrom/cdrom_diag.h"

void cdrom_trace_push(uint8_t, uint32_t, uint32_t, uint8_t) {}
void cdrom_trace_clear() {}
void cdrom_command_history_clear() {}
void cdrom_sector_history_clear() {}
void cdrom_command_history_push(uint8_t, uint8_t, const uint8_t*, int32_t) {}
void cdrom_sector_history_push(const uint8_t*, int32_t, uint8_t, uint8_t) {}
uint64_t cdrom_timing_open(uint64_t, uint64_t, uint32_t, int32_t) { return CD_TIMING_NONE; }
void cdrom_timing_mark(uint64_t, uint8_t, uint64_t) {}
