// Named event counters that mod code and a few runtime services bump for diagnostics: up to 128
// names, each with its count and the mod frame of its latest addition; further names all count
// into one overflow counter. Written and read on the emulation thread only.
#pragma once
#include <cstdint>

// Adds n to the counter of that name (null or empty: ignored). Only the pointer is stored, never
// a copy: the caller passes text that lives for the whole process (a string literal).
void mod_event_counter_add(const char* name, uint32_t n);
// The count of that name; for a name without a record of its own, the overflow counter once all
// 128 records are in use, else 0.
uint64_t mod_event_counter(const char* name);
// Copies the first min(max, in use) records in table order (any array may be null) and the
// overflow counter (when asked). Returns the number of records in use.
int32_t mod_counters_copy(const char** names, uint64_t* counts, uint64_t* frames, int32_t max, uint64_t* overflow);

void mod_event_counters_reset();   // tests: no records, overflow 0
