#include "runtime/savestate/boot_state.h"

void boot_state_capture(CpuContext*) {}
