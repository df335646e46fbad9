/*
 * Fills the runtime's global hook tables with the mod functions, one aggregate assignment per
 * table. No mod state is read or changed here; control reaches the mod code later, when the
 * runtime calls through a table.
 */
#include "mods/mod_attach.h"

#include "mods/derived_disc.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_event_counters.h"
#include "mods/mod_gpu_hooks.h"
#include "mods/mod_guard.h"
#include "mods/mod_hook_context.h"
#include "mods/mod_plan_patches.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/title_profile.h"
#include "runtime/cdrom/cdrom_disc_access.h"
#include "runtime/cdrom/disc_overrides.h"
#include "runtime/core/hook_context.h"
#include "runtime/core/interp_hooks.h"
#include "runtime/gpu/gpu_hooks.h"
#include "runtime/savestate/session_hooks.h"

void mods_runtime_attach() {
    // The initialisers are positional, here and in the tables below, so their order must follow
    // the member order of each struct. Two functions with the same signature could be swapped
    // without a compile error.
    interp_hook_ops = InterpHookOps{mod_function_hooks_run, mod_word_hooks_run, mod_word_hook_installed,
                                    mod_dispatch_hook_run, mod_plan_apply_at_boot};
    hook_context_ops = HookContextOps{mod_hook_context_save, mod_hook_context_restore, mod_hook_active,
                                      mods_guard_active, mod_guest_read8};
    gpu_hook_ops = GpuHookOps{mod_gpu_packet_tag_lookup, mod_gpu_hint_read, mod_plugins_frame};
    // Each assignment replaces the whole table, so a member left out of the list would be
    // value-initialised and lose its earlier function.
    cdrom_derived_ops = CdromDerivedDiscOps{
        derived_disc_read_sector, derived_disc_read,        derived_disc_raw_sector, derived_disc_sector_limit,
        derived_disc_size,        derived_disc_track_count, derived_disc_track_info,
    };
    disc_file_ops = DiscFileOps{disc_file_locate, disc_read_file, mod_plan_name, mod_event_counter_add};
    session_hook_ops = SessionHookOps{title_profile_allows_rollback, title_profile_allows_savestates,
                                      title_profile_sim_hook_present, title_profile_sim_hook_call};
}
