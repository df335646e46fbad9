// NOT YET BUILT: DMA transfers are absent, so the context stays idle (no transfer running).
#include "runtime/devices/dma_context.h"

int32_t dma_depth = 0;
int32_t dma_ch = -1;
uint32_t dma_madr = 0;
uint32_t dma_bcr = 0;
uint32_t dma_start_pc[7] = {};
