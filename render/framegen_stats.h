// Frame generation's statistics for the "frame_gen" debug command.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the frame-generation fields (JSON members, no braces) and returns their length. Not
// built yet: writes nothing and returns 0.
size_t framegen_stats_json(char* buffer, size_t capacity);
