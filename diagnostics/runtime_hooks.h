// The diagnostics' side of the runtime's debug seam (runtime/core/debug_hooks.h): the debug
// server's poll and status, the signal handlers' stop requests, the last-run report and the
// fatal freeze dump, the I/O attachment points and the CPU context start-up registered.
#pragma once

// Fills the runtime's table with the diagnostics' implementations. Start-up calls it first
// thing; calling it again changes nothing.
void diagnostics_attach_runtime_hooks();
