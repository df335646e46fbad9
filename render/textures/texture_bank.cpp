// NOT YET BUILT: texture replacement has no banks, so every selection is refused.
#include "runtime/gpu/backend.h"

int select_texture_bank(int) { return 0; }
int select_texture_bank_live_clut(int) { return 0; }
