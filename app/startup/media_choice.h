// Start-up steps 9 to 11: the mods for this launch with the overlay-cache set-up, the disc
// choice with the mod commit, and the mod-policy reset with the BIOS choice and its load into
// guest ROM. Each prints its own message and answers false when start-up must end.
#pragma once

struct StartupContext;

bool mods_step(StartupContext& ctx);
bool disc_choice_step(StartupContext& ctx);
bool bios_choice_step(StartupContext& ctx);

// The two parts of bios_choice_step on their own (tests): the BIOS path chosen from the command
// line, bios.cfg, the build's own image or the prompt (empty: none), and its load into ROM.
void choose_bios(StartupContext& ctx);
bool load_chosen_bios(StartupContext& ctx);
