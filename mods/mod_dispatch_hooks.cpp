// Seam: no mod hooks or plans exist yet, so the guest runs unmodified.
#include "mods/mod_dispatch_hooks.h"

int mod_dispatch_hook_run(CpuContext*, uint32_t) { return 0; }

void mod_plan_apply_at_boot(uint32_t) {}
