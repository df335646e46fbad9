// What the mod runtime's guarded guest services offer other subsystems before they are built:
// its event counters and its guest byte reader.
#pragma once
#include <cstdint>
#include <string>

// Adds n to the counter of that event name. At most 128 distinct names are kept; further names
// all count into one overflow counter. Never fails.
void mod_event_counter_add(const char* name, uint64_t n);
// The counter of that name (the overflow counter for a name that did not get its own), 0 for
// a name never counted.
uint64_t mod_event_counter(const char* name);

// Copies the first min(max, in use) counters in the order they were first counted: name (valid
// until the next count or reset), count and the host frame of the last count; any array may be
// null. Stores the overflow counter when asked. Returns the number of counters in use.
int32_t mod_counters_copy(const char** names, uint64_t* counts, uint64_t* frames, int32_t max, uint64_t* overflow);

// One guest byte: a normal 8-bit bus read while the session has no rollback-safe view.
uint8_t mod_guest_read8(uint32_t address);

// Power-on state of the above: no counters.
void mod_runtime_seams_reset();
