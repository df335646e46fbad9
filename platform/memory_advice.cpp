/*
 * Shrinks a range inward to whole 2 MiB blocks and passes those to madvise.
 */
#include "platform/memory_advice.h"

#include <cstdint>
#include <sys/mman.h>

void mem_advise_huge_pages(void* data, size_t size) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    // A 5 MiB buffer at address 3 MiB yields 4 to 8 MiB.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
