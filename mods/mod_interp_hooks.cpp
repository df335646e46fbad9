// Mod hooks on interpreted code: none registered.
#include "mods/mod_interp_hooks.h"

bool mod_function_hooks_registered = false;
bool mod_word_hooks_registered = false;

bool mod_hooks_dispatch(CpuContext*, uint32_t) { return false; }
void mod_word_hooks_dispatch(CpuContext*, uint32_t, uint32_t) {}
