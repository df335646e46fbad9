#include "diagnostics/trace_hooks.h"

#include <cstdio>

void exception_hook_noop(uint32_t, uint32_t, uint32_t) {}
void trace_hook_noop(uint32_t, const void*, uint32_t, uint32_t) {}
void sio_write_trace_hook(uint32_t) {}
void bios_host_noop_hook() {}
void dispatch_trace_hook() {}
void diag_spare_hook_1() {}
void diag_spare_hook_2() {}
uint32_t diag_zero() { return 0; }

size_t ce_profile_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const int n = std::snprintf(buffer, size,
                                "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,"
                                "\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}",
                                4294967295u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    if (n < 0) return 0;
    return size_t(n) < size ? size_t(n) : size - 1;
}
