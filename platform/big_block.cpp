// Large blocks through anonymous mappings reserved without swap accounting (MAP_NORESERVE).
#include "platform/big_block.h"

#include <sys/mman.h>

#include <cstring>

namespace {
int fail_next = 0;
}

void* big_block_reserve(size_t size) {
    if (fail_next > 0) {
        --fail_next;
        return nullptr;
    }
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void big_block_release(void* block, size_t size) {
    if (block) munmap(block, size);
}

void big_block_zero(void* block, size_t size) {
    if (!block) return;
    // Dropping the pages reads them back as zero; fall back to a plain clear if that is refused.
    if (madvise(block, size, MADV_DONTNEED) != 0) std::memset(block, 0, size);
}

void big_block_fail_next(int n) { fail_next = n; }
