// Own-view mods of a netplay session that carries no mods: features whose plug-ins all declare a
// netplay role (local view, input or host output) and that patch nothing are activated again for
// this player alone after every mod was cleared, so they change only what this player sees.
#pragma once
#include <string>
#include <vector>

#include "mods/mod_resolution.h"

// Start-up's step for a netplay session without mods. With a title profile registered it is the
// profile's session check; otherwise always true, failures reported on stderr.
bool netplay_own_view_mods(const std::string& disc_path, std::string* error_out);
// The feature keys ("package/feature") the resolution may keep for the own view, in byte order.
std::vector<std::string> own_view_candidates(const TanveliskV4::ModResolution& resolution);
// An own-view plan is in force and one of its plug-ins has the input role.
bool own_view_input_active();
// An own-view plan with at least one plug-in is in force.
bool own_view_plugins_active();
