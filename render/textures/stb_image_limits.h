// Bounds on the memory stb_image may take while it decodes on this thread.
#pragma once
#include <cstddef>

// Largest single block stb_image may allocate on the calling thread (SIZE_MAX: no limit).
// Returns the previous limit so that callers can restore it.
size_t stb_image_set_block_limit(size_t bytes);
