// Start-up's choice of the BIOS call and boot-skip modes from what was asked and what the BIOS
// image offers, before the BIOS call layer is configured.
#pragma once

struct BiosModeOptions {
    bool hle_requested;       // HLE of BIOS calls asked for
    bool keep_intro;          // keep the BIOS intro
    bool boot_skip_requested;
    bool deliver_event_anchor;   // the BIOS image has a DeliverEvent anchor
    bool shell_entry_anchor;     // the BIOS image has a shell-entry anchor
    bool has_entry_identity;     // the game has an entry identity
};

struct BiosModeFlags {
    bool hle_on;
    bool hle_unavailable;         // asked for, but the image has no anchor: kernel calls stay LLE
    bool boot_skip_on;
    bool boot_skip_unavailable;   // wanted, but no shell-entry anchor: the real intro plays
};

BiosModeFlags bios_mode_flags(const BiosModeOptions& options);
