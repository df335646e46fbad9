// NOT YET BUILT: frame generation's statistics and the wide path's recovery count.
#include "render/framegen_stats.h"

size_t framegen_stats_json(char* buffer, size_t capacity) {
    if (buffer && capacity > 0) buffer[0] = '\0';
    return 0;
}

uint64_t wide_triangle_recovery_count() { return 0; }
