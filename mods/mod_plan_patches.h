// The active mod plan's byte patches of the game's executable in guest RAM. They are written the
// moment the guest first reaches the game's boot PC, and only when every byte any of them
// expects is found in RAM as the plan says; after a save state has been loaded they are written
// again, since the restored RAM may hold unpatched bytes.
#pragma once
#include <cstdint>

namespace TanveliskV4 {
struct ModPlanPatch;
}

// The per-dispatch hook: called first with every dispatched guest PC. Costs three flag tests and
// one compare until the boot PC is reached, one flag test afterwards.
void mod_plan_apply_at_boot(uint32_t pc);
// Writes one main-executable patch through the host byte write and reports each written range
// to the RAM write notification.
void mod_plan_patch_apply(const TanveliskV4::ModPlanPatch& patch);
// The post-load step: re-applies the plan's patches (guarded unless the boot step wrote them)
// and runs each plan plug-in's after-restore callback.
void mod_plan_reapply_after_load();
