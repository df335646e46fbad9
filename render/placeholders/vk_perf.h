// Per-frame timings of a Vulkan presentation path. This program presents with OpenGL only, so
// the list is always empty.
#pragma once
#include <cstddef>

// Writes "[]" (the newest count frames of no frames); returns the length, 0 when it does not fit.
size_t vk_perf_json(char* buffer, size_t capacity, int count);
