/*
 * Rebuilds the bitmap that ws_site_maybe tests from the current site lists, but only when
 * ws_site_generation has moved since the last build.
 */
#include "runtime/core/interp_ws_rules.h"

#include <cstring>

#include "runtime/gte/widescreen_sites.h"

WsSiteFilter ws_site_filter{{}, false, false, ~0u};

namespace {
void mark(uint32_t address) {
    const uint32_t k = (address >> 2) & (WS_FILTER_BITS - 1);
    ws_site_filter.bits[k >> 6] |= uint64_t(1) << (k & 63);
}
}  // namespace

bool ws_site_filter_current() { return ws_site_filter.generation == ws_site_generation; }

void ws_site_filter_refresh() {
    if (ws_site_filter_current()) return;
    // mark only adds bits, so those of withdrawn sites must be cleared first.
    std::memset(ws_site_filter.bits, 0, sizeof ws_site_filter.bits);
    ws_sites_each_site(mark);
    ws_site_filter.auto_screen_x = ws_auto_screen_x();
    ws_site_filter.auto_backdrop = ws_auto_backdrop_asked();
    ws_site_filter.generation = ws_site_generation;
}
