// A renderer backend that records every call, for GPU tests. Each call is kept as
// "name(arg,arg,...)"; pixel arguments of uploads are kept separately.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/gpu/backend.h"

struct BackendDouble {
    std::vector<std::string> calls;
    std::vector<uint16_t> last_upload;   // pixels of the last upload
    uint16_t* vram = nullptr;            // image bound by init
};

extern BackendDouble backend_double;
extern const RenderBackendOps backend_double_ops;

// Installs the double as the active backend and forgets earlier calls.
void backend_double_install();
// The recorded calls without the precise-vertex ones (set_precise_xy/depth/aux).
std::vector<std::string> backend_double_draws();

// Power-on state of the whole GPU with the double active, VRAM cleared and no calls recorded.
void gpu_test_power_on();
void gp0_words(const std::vector<uint32_t>& words);
