#include "app/host_close.h"

#include <cstdlib>

#include "diagnostics/crash_handlers.h"
#include "runtime/core/seam_log.h"

// NOT YET BUILT here: start-up's host shutdown lands with the start-up sequence; until it is
// linked this answers by doing nothing. A strong definition elsewhere replaces it.
__attribute__((weak)) void shutdown_host_services() { seam_note("shutdown_host_services"); }

namespace {
void (*exit_hook)(int) = nullptr;
}

void host_close_set_exit(void (*exit_fn)(int)) { exit_hook = exit_fn; }

void host_close_exit() {
    set_exit_origin("sdl_window_close");
    shutdown_host_services();
    if (exit_hook) exit_hook(0);
    std::exit(0);
}
