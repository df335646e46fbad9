/*
 * Clamps a register at listed game instructions. Loading masks and sorts the sites, and
 * draw_distance_apply then finds one by binary search on the PC and checks the instruction word.
 */
#include "runtime/core/draw_distance.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"

bool draw_distance_active = false;

namespace {
DrawDistanceSite sites[DRAW_DISTANCE_MAX_SITES];
int32_t site_count = 0;
bool enabled = false;

// Must run after each change to either input, because draw_distance_apply tests only this flag
// before its search.
void recompute_active() { draw_distance_active = enabled && site_count > 0; }
}  // namespace

int draw_distance_site_compare(const void* a, const void* b) {
    uint32_t x = static_cast<const DrawDistanceSite*>(a)->address;
    uint32_t y = static_cast<const DrawDistanceSite*>(b)->address;
    // Compared rather than subtracted, since the difference of two unsigned addresses may not fit
    // an int.
    return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t draw_distance_sites_load(const DrawDistanceSite* list, int32_t count) {
    site_count = 0;
    if (list != nullptr && count > 0) {
        int32_t n = count;
        if (n > DRAW_DISTANCE_MAX_SITES) {
            std::fprintf(stderr, "tanvelisk: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n",
                         count, DRAW_DISTANCE_MAX_SITES);
            n = DRAW_DISTANCE_MAX_SITES;
        }
        for (int32_t i = 0; i < n; ++i) {
            sites[i] = list[i];
            sites[i].address &= 0x1FFFFFFF;
            sites[i].reg &= 0x1F;
        }
        // The binary search in the lookup depends on this order.
        if (n > 1) std::qsort(sites, size_t(n), sizeof sites[0], draw_distance_site_compare);
        site_count = n;
    }
    recompute_active();
    return site_count;
}

void draw_distance_set_enabled(bool flag) {
    enabled = flag;
    recompute_active();
}

bool draw_distance_enabled() { return enabled; }
int32_t draw_distance_site_count() { return site_count; }

const DrawDistanceSite* draw_distance_site_lookup(uint32_t pc, uint32_t word) {
    uint32_t key = pc & 0x1FFFFFFF;
    int32_t lo = 0, hi = site_count;   // first site whose address is not below key
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (sites[mid].address < key) lo = mid + 1;
        else hi = mid;
    }
    // The word must match too, so a site does nothing while other code occupies its address.
    if (lo < site_count && sites[lo].address == key && sites[lo].expected == word) return &sites[lo];
    return nullptr;
}

void draw_distance_apply(CpuContext* cpu, uint32_t pc, uint32_t word) {
    if (!draw_distance_active) return;
    const DrawDistanceSite* s = draw_distance_site_lookup(pc, word);
    if (s == nullptr || !guest_in_game_window(pc)) return;
    int32_t v = int32_t(cpu->gpr[s->reg]);
    // The comparison is signed: with max 4096, 5000 becomes 4096, while 0xFFFFFFFF counts as -1
    // and stays.
    if (v > s->max) cpu->gpr[s->reg] = uint32_t(s->max);
    // Register 0 must read as zero, even if a site names it with a negative max.
    cpu->gpr[0] = 0;
}

void draw_distance_reset() {
    site_count = 0;
    enabled = false;
    recompute_active();
}
