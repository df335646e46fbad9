// NOT YET BUILT: overclocking, VSync-query horizons, precise slices and idle skip are absent, so
// each setter only reports its call and the core keeps running at the stock clock.
#include "runtime/core/core_setup.h"

#include "runtime/core/seam_log.h"

void overclock_set_suspend(bool) { seam_note("overclock_set_suspend"); }
void overclock_clear_guards() { seam_note("overclock_clear_guards"); }
void overclock_set_guard_reader(OverclockGuardReader) { seam_note("overclock_set_guard_reader"); }
bool overclock_add_guard(uint32_t, uint32_t, uint32_t, uint32_t) {
    seam_note("overclock_add_guard");
    return true;
}
void overclock_set_multiplier(uint32_t) { seam_note("overclock_set_multiplier"); }
void vsync_query_add_horizon_site(uint32_t) { seam_note("vsync_query_add_horizon_site"); }
void vsync_query_add_extra_horizon_site(uint32_t) { seam_note("vsync_query_add_extra_horizon_site"); }
void precise_slice_env_init() { seam_note("precise_slice_env_init"); }
void idle_skip_set_enabled(bool) { seam_note("idle_skip_set_enabled"); }
