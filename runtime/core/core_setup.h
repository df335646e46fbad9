// The guest core's values that start-up hands over from the title configuration: the clock
// multiplier with its suspend gate and RAM guards, the VSync-query horizon sites, precise
// slices and idle skip.
#pragma once
#include <cstdint>

using OverclockGuardReader = uint32_t (*)(uint32_t addr, uint32_t len);

void overclock_set_suspend(bool flag);
void overclock_clear_guards();
void overclock_set_guard_reader(OverclockGuardReader reader);
bool overclock_add_guard(uint32_t addr, uint32_t size, uint32_t value, uint32_t mask);
void overclock_set_multiplier(uint32_t multiplier);
void vsync_query_add_horizon_site(uint32_t addr);
void vsync_query_add_extra_horizon_site(uint32_t addr);
void precise_slice_env_init();          // PSX_PRECISE_SLICE beginning with '1' arms the slices
void idle_skip_set_enabled(bool flag);  // the busy-wait detector on or off
