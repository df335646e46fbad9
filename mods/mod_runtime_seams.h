// What the mod runtime's session offers other subsystems before that runtime is built: the
// active mod plan's name, the disc image the session runs, its event counters and its guest
// byte reader. The setters stand in for the session's own start until it exists.
#pragma once
#include <cstdint>
#include <string>

// Name of the active mod plan; empty when no mod plan is active.
std::string mod_plan_name();
// Path of the session's disc image; empty when no disc image is known.
std::string mod_session_disc_path();
// Stand-ins for the session start (tests and, later, the mod runtime's launch step).
void mod_plan_set_name(const std::string& name);
void mod_session_set_disc_path(const std::string& path);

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

// Power-on state of the above: no plan, no disc, no counters.
void mod_runtime_seams_reset();
