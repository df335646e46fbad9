/*
 * Answers timing queries with an empty JSON array and keeps no state.
 */
#include "render/placeholders/vk_perf.h"

#include <cstring>

size_t vk_perf_json(char* buffer, size_t capacity, int) {
    if (!buffer || capacity < 3) return 0;
    std::memcpy(buffer, "[]", 3);
    return 2;
}
