// NOT YET BUILT: the GPU is absent. Its ports read 0 and words written to it are dropped, until
// the GPU replaces these bodies.
#include "runtime/gpu/gpu_ports.h"

uint32_t gpu_read_gpustat() { return 0; }
uint32_t gpu_read_gpuread() { return 0; }
void gpu_gp0_write(uint32_t) {}
void gpu_gp1_write(uint32_t) {}
void gpu_set_next_source_addr(uint32_t) {}
