// What the launch options allow of the BIOS high-level emulation and the boot skip.
#pragma once

struct LaunchModeOptions {
    bool bios_hle, keep_intro, fast_boot, deliver_event_anchor, shell_entry_anchor, entry_pc_known;
};
struct LaunchModeFlags {
    bool hle_enable, boot_skip, kernel_tier_unavailable, boot_skip_unavailable;
};

// HLE is enabled with BIOS HLE on and a DeliverEvent anchor (else the kernel tier is
// unavailable). The boot skip is considered with a known entry PC and either fast boot or BIOS
// HLE without the intro kept: set with a shell entry anchor, else unavailable.
LaunchModeFlags savestate_mode_flags(const LaunchModeOptions& o);
