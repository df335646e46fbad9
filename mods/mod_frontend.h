// What the host frame asks of the mod runtime each frame.
#pragma once

void mod_controller_cache_invalidate();   // drops the frame's cached controller-source state
void mod_display_policy_apply();          // applies the mod-selected pacing and display aspect
bool mod_display_split_allowed();         // the display policy lets netplay show one half of a split
