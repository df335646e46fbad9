// Netplay admission: the wait that admits each guest frame of a netplay session.
#pragma once

void netplay_admit_frame(int forced_input);
// The local-view display aspect a netplay title's layout asks for (enabled: a netplay launch).
void apply_mod_display_aspect(bool enabled);
