// The GTE's perspective division: unsigned Newton-Raphson with a 257-entry reciprocal table.
#include <algorithm>

#include "runtime/gte/gte_regs.h"

namespace {

uint8_t g_unr_table[257];
bool g_unr_built = false;

void build_unr_table() {
    for (int i = 0; i < 256; i++) g_unr_table[i] = static_cast<uint8_t>(std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101));
    g_unr_table[256] = g_unr_table[255];
    g_unr_built = true;
}

}  // namespace

namespace gte {

uint32_t unr_divide(uint32_t n, uint32_t d, bool* overflow) {
    if (n >= 2 * d) {
        *overflow = true;
        return 0x1FFFF;
    }
    *overflow = false;
    if (!g_unr_built) build_unr_table();
    // d >= 1 here; normalise so that bit 15 of the divisor is set.
    const int z = __builtin_clz(d) - 16;
    const uint64_t nn = uint64_t(n) << z;
    const uint32_t dd = d << z;
    const uint32_t u = g_unr_table[((dd & 0x7FC0) + 0x40) >> 7] + 0x101;
    const uint32_t d2 = (0x2000080 - dd * u) >> 8;
    const uint32_t d3 = (0x80 + d2 * u) >> 8;
    return static_cast<uint32_t>(std::min<uint64_t>(0x1FFFF, (nn * d3 + 0x8000) >> 16));
}

}  // namespace gte
