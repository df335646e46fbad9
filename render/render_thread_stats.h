// The render thread's statistics for the "render_thread" debug command.
#pragma once
#include <cstddef>

// Writes the render-thread fields (JSON members, no braces) and returns their length. Not built
// yet: rendering is never threaded here, so it writes nothing and returns 0.
size_t gl_render_thread_stats_json(char* buffer, size_t capacity);
