// Frame generation's statistics for the "frame_gen" debug command.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the frame-generation members (JSON members separated by commas, no braces) with a
// bounded format; returns the length they need (the buffer may hold less).
size_t framegen_stats_json(char* buffer, size_t capacity);
