/*
 * Turns each BIOS mode asked for into either an on flag or an unavailable flag, depending on the
 * anchor it needs, never both.
 */
#include "runtime/savestate/bios_mode.h"

BiosModeFlags bios_mode_flags(const BiosModeOptions& o) {
    BiosModeFlags f{};
    f.hle_on = o.hle_requested && o.deliver_event_anchor;
    f.hle_unavailable = o.hle_requested && !o.deliver_event_anchor;
    const bool skip_wanted = ((o.hle_requested && !o.keep_intro) || o.boot_skip_requested) && o.has_entry_identity;
    f.boot_skip_on = skip_wanted && o.shell_entry_anchor;
    f.boot_skip_unavailable = skip_wanted && !o.shell_entry_anchor;
    return f;
}
