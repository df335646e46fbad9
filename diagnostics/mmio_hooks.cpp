// Both hooks are empty: they are attachment points for diagnostics.
#include "diagnostics/mmio_hooks.h"

void mmio_read_hook(uint32_t, uint32_t, uint32_t) {}
void mmio_write_hook(uint32_t, uint32_t, uint32_t) {}
