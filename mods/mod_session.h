// The netplay forms of the mods of one launch, and the policies that mods set and start-up
// resets before their plug-ins are activated.
#pragma once
#include <cstdint>
#include <string>

#include "mods/mod_internal_resolution.h"
#include "mods/mod_controller.h"   // the sources and transforms start-up clears
#include "mods/mod_plugins.h"
#include "mods/mod_policy.h"   // mod_policies_reset and the values start-up reads after activation
#include "mods/mod_ws_services.h"
#include "mods/netplay_plan.h"
#include "mods/own_view.h"
#include "mods/title_profile.h"

bool mod_plans_active();
