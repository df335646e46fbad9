#include "runtime/savestate/hd_residency.h"

HdResidencyHooks hd_residency_hooks{};

void hd_residency_hooks_set(const HdResidencyHooks& hooks) { hd_residency_hooks = hooks; }
