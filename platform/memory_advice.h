// Hints to the kernel about how a range of memory will be used.
#pragma once
#include <cstddef>

// Asks for large pages behind the 2 MiB-aligned part of the range, so a big buffer filled once
// costs a few hundred page faults instead of tens of thousands. Call before the range is first
// touched; only a hint (ignored where unsupported).
void mem_advise_huge_pages(void* data, size_t size);
