// What the front end offers the debug commands: a new window size, the debug-key service, and
// the registration of these and its other services with the diagnostics.
#pragma once
#include <cstddef>

// Resizes the game window; 0 when there is no window or a side is outside 64..16384, else 1.
int frontend_set_window_size(int w, int h);
// The debug-key service: this build has no debug tools, so it writes "unavailable (debug tools
// not built)" into buffer (cut to capacity) and returns 0.
int debug_key_stub(char key, char* buffer, size_t capacity);
// Hands the window, scanline, stack-sample, launch-timing and debug-key services to the
// diagnostics (start-up does this before the debug server starts).
void frontend_register_debug_services();
