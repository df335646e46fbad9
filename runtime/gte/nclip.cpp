// NCLIP on the integer screen coordinates.
#include "runtime/gte/nclip.h"

using namespace gte;

void gte_nclip(GteRegs& r) {
    const int64_t x0 = s16lo(r.d[12]), y0 = s16hi(r.d[12]);
    const int64_t x1 = s16lo(r.d[13]), y1 = s16hi(r.d[13]);
    const int64_t x2 = s16lo(r.d[14]), y2 = s16hi(r.d[14]);
    const int64_t v = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    r.d[24] = static_cast<uint32_t>(mac0_check(r, v));
}
