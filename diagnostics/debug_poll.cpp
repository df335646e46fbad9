#include "diagnostics/debug_poll.h"

void debug_command_poll() {}
