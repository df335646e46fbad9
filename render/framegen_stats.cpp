// NOT YET BUILT: frame generation's statistics.
#include "render/framegen_stats.h"

size_t framegen_stats_json(char* buffer, size_t capacity) {
    if (buffer && capacity > 0) buffer[0] = '\0';
    return 0;
}
