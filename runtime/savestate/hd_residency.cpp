#include "runtime/savestate/hd_residency.h"

namespace {

int no_pack_save(uint8_t** out_data, size_t* out_len) {
    if (out_data) *out_data = nullptr;
    if (out_len) *out_len = 0;
    return 0;
}
int no_pack_load(const uint8_t*, size_t) { return 0; }

constexpr HdResidencyHooks kNoPack{no_pack_save, no_pack_load};

}  // namespace

HdResidencyHooks hd_residency = kNoPack;

// A null hook falls back to its no-pack version, so callers can call both without checking.
void hd_residency_set(const HdResidencyHooks& hooks) {
    hd_residency.save_tracking = hooks.save_tracking ? hooks.save_tracking : kNoPack.save_tracking;
    hd_residency.load_tracking = hooks.load_tracking ? hooks.load_tracking : kNoPack.load_tracking;
}

void hd_residency_reset() { hd_residency = kNoPack; }
