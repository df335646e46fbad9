// Seam: hook dispatch is not built yet: no plug-in registers a hook, so the guest runs
// unmodified and there are no plan hooks to empty.
#include "mods/mod_dispatch_hooks.h"

int mod_dispatch_hook_run(CpuContext*, uint32_t) { return 0; }

void mod_plan_hooks_clear() {}
