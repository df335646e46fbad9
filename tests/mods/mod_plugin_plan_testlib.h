// Active plans of plug-in entries built in memory for the plug-in tests: the packages go into the
// mod runtime's catalog, the option values into the plan's selection, and the plan becomes the
// runtime's active plan, as commit leaves it.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "mods/mod_resolution.h"

struct PluginPlanEntry {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    bool host_output = false;
};

// Empties the runtime's catalog, plan, hook lists, hook context and own-view flag, and the
// plug-in registry (the built-in plug-ins registered again); joins the renderer as start-up does.
void plugin_plan_reset();
// Installs the plan: entries in order; options "package/feature/option" -> value; resources
// "package/feature/resource" -> path. Returns the runtime's active plan.
const TanveliskV4::ModResolution& plugin_plan_install(const std::vector<PluginPlanEntry>& entries,
                                                      const std::map<std::string, std::string>& options = {},
                                                      const std::map<std::string, std::string>& resources = {});
// Registers the six built-in plug-ins again after a registry clear.
void builtin_plugins_register();
