// Widescreen patch sites as the interpreter sees them: per-instruction site tests and the value
// operations that widen a result at a site. Site lists hold at most WS_SITE_LIST_CAP addresses
// masked to 29 bits; every operation gives the vanilla value while the X margin is not positive.
#pragma once
#include <cstdint>

#include "runtime/gte/widescreen_cull.h"

constexpr int WS_SITE_LIST_CAP = 256;

// Stores count values (masked, sorted, duplicates dropped) in table; more than the cap keep the
// first ones in file order and, when name is given, print a message naming the list. Returns
// the stored count.
int32_t ws_store_site_list(uint32_t* table, const uint32_t* values, int32_t count, const char* name);
void ws_sites_reset();   // power-on: every list empty, default screen immediates

// True when any site list or automatic recognition is configured (the interpreter then runs the
// site tests; otherwise none of them can apply).
bool ws_interp_sites_any();

// Counts the changes of every site list, cull table and automatic-recognition switch.
extern uint32_t ws_site_generation;
// Each site address of the lists here and of the cull tables (masked to 29 bits) passed to mark.
void ws_sites_each_site(void (*mark)(uint32_t address));
// Automatic backdrop recognition asked for (it applies while ws_auto_backdrop_active).
bool ws_auto_backdrop_asked();

bool ws_is_bias_site(uint32_t pc);
bool ws_is_bias_lower_site(uint32_t pc);
bool ws_is_range_site(uint32_t pc);
bool ws_is_slti_site(uint32_t pc);
bool ws_is_slti_lower_site(uint32_t pc);
bool ws_is_bltz_site(uint32_t pc);
bool ws_is_bgez_site(uint32_t pc);
bool ws_is_branch_keep_site(uint32_t pc);
bool ws_is_negsub_site(uint32_t pc);
bool ws_is_vxrange_site(uint32_t pc);
bool ws_is_depth_site(uint32_t pc);
bool ws_is_plane_nx_site(uint32_t pc);
bool ws_is_xclip_load_site(uint32_t pc);
bool ws_is_clip_edge_x_load_site(uint32_t pc);
bool ws_is_local_viewport_width_site(uint32_t pc);
bool ws_is_backdrop_x_site(uint32_t pc);
bool ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
bool ws_is_screen_w_imm(int32_t imm);
bool ws_auto_screen_x();
int32_t ws_clip_edge_width();
int32_t ws_x_margin();
int32_t ws_activation_margin();

int32_t ws_widen_by_aspect(int32_t imm);
int32_t ws_squash_plane_nx(int32_t value);
int32_t ws_unclip_x_bound(int32_t value);
int32_t ws_widen_clip_edge(int32_t value, int32_t width);
bool ws_bgez_widened(int32_t x);
bool ws_bltz_widened(int32_t x);
bool ws_slti_widened(int32_t x, int32_t imm);
bool ws_slti_lower_widened(int32_t x, uint32_t word);
bool ws_sltiu_screen_widened(int32_t x, int32_t imm);
bool ws_vxrange_widened(int32_t x, uint32_t word);
uint32_t ws_widen_screen_constant(uint32_t value);
int32_t ws_push_screen_edge(int32_t imm);
int32_t ws_remap_screen_x(int32_t x);
int32_t ws_scale_local_viewport_width(int32_t value);

int32_t ws_select_if_wide(int32_t vanilla, int32_t flag);
int32_t ws_and_if_wide(int32_t a, int32_t b);

// Automatic screen-width recognition over the instruction words around a PC.
bool ws_block_compares_screen_size(const uint32_t* words, int32_t count);
bool ws_branch_compares_screen_width(const uint32_t* words, int32_t count, int32_t index);
bool ws_auto_backdrop_active();
