// The plan entries besides byte patches: derived discs, disc overlays, trusted plug-ins and
// resources of each package, and the checks across packages (one derived-disc provider, one
// owner per plug-in id, overlays that agree with each other and with the patch writes).
#pragma once
#include <string>
#include <vector>

#include "mods/mod_resolution.h"

namespace TanveliskV4 {

// Everything one package contributes besides patches, for the builders below.
struct ModPlanInput {
    const ModPackage& package;
    const ModSelection& selection;           // the package's effective selection
    const ModEnabledMap& enabled;            // every enabled package
    const ModSelectionMap& effective;        // the effective selection of every package
    bool skip_prepared_resources;
};

// Derived discs of a package without [[feature]] entries that the player switched on.
void mod_plan_derived_discs(const ModPlanInput& in, ModResolution& result);
// Overlays of enabled features whose conditions hold, in stable `order` order, each read and
// checked against the size and digest its manifest recorded.
void mod_plan_overlays(const ModPlanInput& in, ModResolution& result);
// Plug-ins of enabled features whose conditions hold, in stable `order` order; each must be
// registered.
void mod_plan_plugins(const ModPlanInput& in, ModResolution& result);
// Resources of enabled features with the path selected for them; donor media with a digest
// are verified and carried with their bytes.
void mod_plan_resources(const ModPlanInput& in, ModResolution& result);

// "more than one derived-disc provider is active: ..." when more than one derived disc is in.
void mod_plan_check_derived_discs(ModResolution& result);
// Keeps the first owner of each plug-in id; the same package and feature again is dropped
// silently, another owner is reported.
void mod_plan_merge_plugins(ModResolution& result);
// Drops overlays that differ from a patch write or an earlier overlay over a byte they share;
// identical overlays are kept once. Runs after the patch merge.
void mod_plan_merge_overlays(ModResolution& result);

}  // namespace TanveliskV4
