#include "diagnostics/crash_handlers.h"

void install_crash_handlers() {}
