// Automatic recognition: nothing is recognised yet.
#include "runtime/core/auto_recognition.h"

bool auto_screen_branch_verdict(uint32_t) { return false; }
bool auto_screen_block_verdict(uint32_t) { return false; }
bool auto_backdrop_step(CpuContext*, uint32_t, uint32_t) { return false; }
