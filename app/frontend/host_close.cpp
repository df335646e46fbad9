#include "app/frontend/host_close.h"

#include <cstdlib>

#include "app/startup/exit_trace.h"
#include "app/startup/startup.h"
#include "app/startup/startup_steps.h"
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
    // The same shutdown as after the run loop: the host services, then the renderer's threads,
    // the OpenGL context, the windows and SDL (threads left running would end the process
    // with std::terminate as it exits).
    StartupContext ctx;
    startup_steps.host_shutdown(ctx);
    if (exit_hook) exit_hook(0);
    std::exit(0);
}
