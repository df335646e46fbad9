// NOT YET BUILT: the render thread's statistics; nothing is written.
#include "render/render_thread_stats.h"

size_t gl_render_thread_stats_json(char* buffer, size_t capacity) {
    if (buffer && capacity > 0) buffer[0] = '\0';
    return 0;
}
