// The guest core's values that start-up hands over from the title configuration: the clock
// multiplier with its suspend gate and RAM guards, the VSync-query horizon sites, precise
// slices and idle skip.
#pragma once
#include <cstdint>

using OverclockGuardReader = uint32_t (*)(uint32_t addr, uint32_t len);

void overclock_set_suspend(bool flag);                          // the suspend gate (recomputes)
void overclock_clear_guards();                                  // no RAM predicates (recomputes)
void overclock_set_guard_reader(OverclockGuardReader reader);   // reads guest RAM for the predicates
// A predicate (value read at addr, size 1, 2 or 4) & mask == mask & value; refused (false) when 8
// exist, for another size, outside main RAM or misaligned. Forces the stock clock until the next
// VBlank evaluation finds every predicate holding.
bool overclock_add_guard(uint32_t addr, uint32_t size, uint32_t value, uint32_t mask);
void overclock_set_multiplier(uint32_t multiplier);             // clamped to 1..64 (recomputes)
void vsync_query_add_horizon_site(uint32_t addr);               // at most 48 distinct non-zero sites
void vsync_query_add_extra_horizon_site(uint32_t addr);
void precise_slice_env_init();          // PSX_PRECISE_SLICE beginning with '1' arms the slices
void idle_skip_set_enabled(bool flag);  // the busy-wait detector on or off
