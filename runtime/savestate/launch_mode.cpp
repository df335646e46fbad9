/*
 * Sorts each launch mode asked for into enabled or unavailable by its anchor; otherwise both of
 * its flags stay false.
 */
#include "runtime/savestate/launch_mode.h"

LaunchModeFlags savestate_mode_flags(const LaunchModeOptions& o) {
    LaunchModeFlags f{};
    if (o.bios_hle) {
        f.hle_enable = o.deliver_event_anchor;
        f.kernel_tier_unavailable = !o.deliver_event_anchor;
    }
    if (o.entry_pc_known && (o.fast_boot || (o.bios_hle && !o.keep_intro))) {
        f.boot_skip = o.shell_entry_anchor;
        f.boot_skip_unavailable = !o.shell_entry_anchor;
    }
    return f;
}
