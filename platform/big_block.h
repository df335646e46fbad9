// Large zero-filled blocks reserved from the OS on first use: untouched pages cost no memory.
#pragma once
#include <cstddef>

// A zero-filled block of size bytes whose pages are committed only when touched; null on failure.
void* big_block_reserve(size_t size);
void big_block_release(void* block, size_t size);
// Zero-fills the block again and hands its pages back to the OS.
void big_block_zero(void* block, size_t size);
// Test hook: the next n reservations fail (0 restores normal behaviour).
void big_block_fail_next(int n);
