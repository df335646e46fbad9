// Widescreen cull tables (forced compares, widened half extents, terrain angles, masked rejects,
// NCLIP branch signs), the aspect-cone evaluator with its hysteresis and queue guard, and the
// perspective settings the GTE's transform reads (squash, far threshold, dome, dome probe).
#pragma once
#include <cstdint>

// Out-record of the "found" operations: value receives the replaced result.
struct SiteResult {
    int32_t value;
    int32_t reserved[3];
};

constexpr int WS_CULL_TABLE_CAP = 256;
constexpr int WS_CONE_RING = 512;

void ws_cull_reset();         // power-on: empty tables, cleared ring and counters, default perspective
bool ws_cull_tables_any();    // some cull table or cone site is configured

// 1 when pc (and the instruction word) is a site; out then holds the replaced result.
// Each cull-table and aspect-cone site address (masked to 29 bits) passed to mark.
void ws_cull_each_site(void (*mark)(uint32_t address));
int ws_cull_keep(uint32_t pc, uint32_t word, int32_t vanilla, SiteResult* out);   // null out: exists?
int ws_cull_scale_compare(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, SiteResult* out);
int ws_cull_angle_site(uint32_t pc, uint32_t word, SiteResult* out);
int ws_aspect_cone_site(const uint32_t* gpr, uint32_t pc, uint32_t word, int32_t vanilla, SiteResult* out);
bool ws_masked_reject_taken(uint32_t pc, uint32_t word, uint32_t rs, bool vanilla);
bool ws_nclip_branch(uint32_t pc, uint32_t word, uint32_t rs, bool vanilla);

int32_t ws_widen_half_extent(int32_t value, int32_t half_extent);
int32_t ws_widen_terrain_angle(int32_t angle);
int32_t ws_aspect_cone_eval(uint32_t pc, int32_t vanilla, uint32_t object, int32_t x, int32_t y, int32_t z);
bool ws_aspect_cone_site_info(uint32_t address, uint32_t* out);   // out: 18 words

// NCLIP branch sites: stop the program for more than 256 entries or a word that is no
// BLTZ/BGEZ/BLEZ/BGTZ; marking an unknown site exact stops it too.
void ws_set_nclip_sites(const uint32_t* addrs, const uint32_t* words, int count);
void ws_mark_nclip_exact(uint32_t address, uint32_t word);
uint64_t ws_nclip_rescue_count();

// Counters of the aspect cone (global or per site), in this order.
struct WsConeCounters {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};
const WsConeCounters& ws_aspect_cone_counters();
uint32_t ws_aspect_cone_high_water(int queue);
struct WsTerrainAngleCounters {
    uint64_t calls, identity_43;
    uint32_t max_vanilla, max_widened;
};
const WsTerrainAngleCounters& ws_terrain_angle_counters();

// Perspective settings.
int32_t ws_set_aspect(int32_t num, int32_t den);   // GTE squash; returns its second term
void ws_set_far_threshold(int32_t threshold);
int32_t ws_far_threshold();
void ws_far_threshold_stats(int32_t* min, int32_t* max, uint32_t* n, uint32_t* far);
int32_t ws_dome_configure(int on, int32_t num, int32_t den);
void ws_dome_probe_configure(int on, int32_t min_sz);
int32_t ws_dome_probe_read(uint32_t* ra, uint32_t* n, int32_t* max_sz, int32_t capacity);
