// NOT YET BUILT: texture replacement has no packs, so there is no upload tracking to save and
// every saved tracking blob is refused.
#include "runtime/savestate/hd_residency.h"

int texpack_save_tracking(uint8_t** out_data, size_t* out_len) {
    if (out_data != nullptr) *out_data = nullptr;
    if (out_len != nullptr) *out_len = 0;
    return 0;
}

int texpack_load_tracking(const uint8_t*, size_t) { return 0; }
