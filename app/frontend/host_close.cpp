#include "app/frontend/host_close.h"

#include <cstdlib>

#include "app/startup/exit_trace.h"
#include "app/startup/host_bringup.h"
#include "diagnostics/crash_handlers.h"
#include "runtime/core/seam_log.h"

namespace {
void (*exit_hook)(int) = nullptr;
}

void host_close_set_exit(void (*exit_fn)(int)) { exit_hook = exit_fn; }

void host_close_exit() { host_close_exit_as("sdl_window_close"); }

void host_close_exit_as(const char* origin) {
    set_exit_origin(origin);
    report_run_end();   // the closing lines and the exit trace, as when the run loop returns
    shutdown_host_services();
    // The render and present threads are joined with the OpenGL side, as after a run that
    // returned: a thread still joinable when the process exits aborts it.
    host_release_window_side();
    if (exit_hook) exit_hook(0);
    std::exit(0);
}
