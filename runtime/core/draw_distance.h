// Draw-distance clamp sites: at listed game instructions the interpreter clamps a register to a
// maximum just before executing the instruction.
#pragma once
#include <cstdint>

struct DrawDistanceSite {
    uint32_t address;   // stored AND 0x1FFFFFFF
    uint32_t expected;  // the instruction word that must be at the address
    uint32_t reg;       // stored AND 0x1F
    int32_t max;
};

constexpr int DRAW_DISTANCE_MAX_SITES = 256;

int32_t draw_distance_sites_load(const DrawDistanceSite* sites, int32_t count); // stored count
void draw_distance_set_enabled(bool flag);
bool draw_distance_enabled();
int32_t draw_distance_site_count();
const DrawDistanceSite* draw_distance_site_lookup(uint32_t pc, uint32_t word); // null when none
int draw_distance_site_compare(const void* a, const void* b);                  // qsort order

// Interpreter step: when active and a site matches (pc, word) in the game window, clamp.
extern bool draw_distance_active;
struct CpuContext;
void draw_distance_apply(CpuContext* cpu, uint32_t pc, uint32_t word);

void draw_distance_reset();   // power-on: no sites, disabled
