// Seam: translation and capture are off, so the game's own strings are used.
#include "runtime/translate/xlate_hook.h"

void xlate_string_hook(CpuContext*, uint32_t) {}
