// The host callback table handed to every native module, and the pinned layouts of the module
// interface: the C header's records must match the runtime's byte for byte.
#include <cstddef>

#include "runtime/core/interp_hooks.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/fault_reports.h"
#include "runtime/core/icache.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/precise_slices.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/nclip.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen_cull.h"
#include "runtime/gte/widescreen_sites.h"
#include "runtime/gte/ws_hud_class.h"
#include "runtime/overlay/overlay_accessors.h"
#include "runtime/overlay/overlay_runtime.h"

// Compares a field's offset in the module's view of the CPU record with the runtime's, and stops
// the build with the field's name when they differ. Module code reaches registers and accessors
// through offsets fixed when it was compiled, so a field moved in one record must move in the
// other as well.
#define SAME_FIELD(f) static_assert(offsetof(OverlayModuleCpu, f) == offsetof(CpuContext, f), #f)
SAME_FIELD(gpr);
SAME_FIELD(pc);
SAME_FIELD(hi);
SAME_FIELD(lo);
SAME_FIELD(cop0);
SAME_FIELD(gte_data);
SAME_FIELD(gte_ctrl);
SAME_FIELD(read32);
SAME_FIELD(write32);
SAME_FIELD(read16);
SAME_FIELD(write16);
SAME_FIELD(read8);
SAME_FIELD(write8);
SAME_FIELD(muldiv_ready_cycle);
SAME_FIELD(gte_ready_cycle);
SAME_FIELD(load_delay);
SAME_FIELD(load_delay_cursor);
SAME_FIELD(last_load_reg);
SAME_FIELD(pending_load_reg);
SAME_FIELD(pending_load_latency);
// Matching offsets would not reveal a field added behind the last one checked; the equal size
// does.
static_assert(sizeof(OverlayModuleCpu) == sizeof(CpuContext));
#undef SAME_FIELD

// The table is measured in pointer-sized slots, so adding an entry also means raising
// OVERLAY_HOST_SLOTS.
static_assert(sizeof(OverlayHostApi) == OVERLAY_HOST_SLOTS * sizeof(void*));
// The second argument is the slot's index, not its byte offset: with 8-byte pointers slot 9 must
// begin at byte 72.
#define SLOT(f, n) static_assert(offsetof(OverlayHostApi, f) == (n) * sizeof(void*), #f)
// A compiled module finds an entry by its position, not by its name. Giving an entry another
// number would make an already built module call the wrong function without any error at load
// time.
SLOT(api_call_guest, 0);
SLOT(api_irq_poll, 1);
SLOT(api_irq_poll_at, 2);
SLOT(api_add_cycles, 3);
SLOT(api_gte_execute, 4);
SLOT(api_syscall, 5);
SLOT(api_unknown_dispatch, 6);
// The reserved entry still takes up its place, which keeps the entries behind it at their numbers;
// it is filled with null.
SLOT(api_reserved, 7);
SLOT(api_exception_exit, 8);
// Slots 9 to 11 hold addresses of runtime variables, not functions; slots 43 and 46 also point to
// data.
SLOT(bail_flag_ptr, 9);
SLOT(bail_first_count_ptr, 10);
SLOT(bail_resolved_count_ptr, 11);
SLOT(api_ws_remap_screen_x, 12);
SLOT(api_ws_x_margin, 13);
SLOT(api_ws_tag_sprite_from_call, 14);
SLOT(api_ws_backdrop_adjust_x, 15);
SLOT(api_bailout, 16);
SLOT(api_load_u32, 17);
SLOT(api_load_u16, 18);
SLOT(api_load_u8, 19);
SLOT(api_load_u32_polled, 20);
SLOT(api_icache_fetch, 21);
SLOT(api_muldiv_issue, 22);
SLOT(api_mfhi_mflo_interlock, 23);
SLOT(api_mult_latency_signed, 24);
SLOT(api_mult_latency_unsigned, 25);
SLOT(api_gte_interlock, 26);
SLOT(api_gte_interlock_reg, 27);
SLOT(api_precise_slice, 28);
SLOT(api_gte_read_data, 29);
SLOT(api_gte_read_control, 30);
SLOT(api_gte_write_data, 31);
SLOT(api_gte_write_control, 32);
SLOT(api_exception_return_request, 33);
SLOT(api_ws_widen_screen_constant, 34);
SLOT(api_pgxp_swc2_store, 35);
SLOT(api_ws_widen_by_aspect, 36);
SLOT(api_ws_squash_plane_nx, 37);
SLOT(api_ws_unclip_x_bound, 38);
SLOT(api_ws_select_if_wide, 39);
SLOT(api_ws_aspect_cone_eval, 40);
SLOT(api_ws_widen_terrain_angle, 41);
SLOT(api_game_code_intact, 42);
SLOT(pgxp_hooks, 43);
SLOT(api_ws_push_screen_edge, 44);
SLOT(api_mod_hooks_dispatch, 45);
SLOT(store_pc_ptr, 46);
SLOT(api_ws_and_if_wide, 47);
SLOT(api_ws_nclip_branch, 48);
SLOT(api_ws_widen_half_extent, 49);
SLOT(api_nclip_sign_at_site, 50);
SLOT(api_mod_word_hooks_dispatch, 51);
#undef SLOT

namespace {

// The initialisers are matched by position, so their order has to follow the member order of
// OverlayPgxpHooks.
const OverlayPgxpHooks module_pgxp_hooks = {pgxp_cpu_load, pgxp_cpu_store, pgxp_cpu_alu, pgxp_cpu_muldiv,
                                          pgxp_cop2_transfer};

// The one table every module receives. It has static storage, so the address stays valid for the
// whole run and a module may keep it after its init call.
OverlayHostApi host_api;


}  // namespace

// Fills all slots again on each call and returns the same address. The values do not change
// between calls, so modules initialised earlier are not disturbed when a further shard is loaded.
const OverlayHostApi* overlay_host_api() {
    host_api.api_call_guest = overlay_host_call_guest;
    host_api.api_irq_poll = overlay_host_irq_poll;
    host_api.api_irq_poll_at = overlay_host_irq_poll_at;
    host_api.api_add_cycles = overlay_host_add_cycles;
    host_api.api_gte_execute = gte_execute;
    host_api.api_syscall = hle_syscall;
    host_api.api_unknown_dispatch = fail_fast_unknown_dispatch;
    host_api.api_reserved = nullptr;
    host_api.api_exception_exit = exception_exit_resume;
    // The addresses are passed, not the values: a module that follows the pointer sees the
    // runtime's current state, where a copied value would be stale after the first change.
    host_api.bail_flag_ptr = &bail_pending;
    host_api.bail_first_count_ptr = &bail_first;
    host_api.bail_resolved_count_ptr = &bail_resolved;
    host_api.api_ws_remap_screen_x = ws_remap_screen_x;
    host_api.api_ws_x_margin = ws_x_margin;
    host_api.api_ws_tag_sprite_from_call = ws_tag_sprite_from_call;
    host_api.api_ws_backdrop_adjust_x = ws_backdrop_adjust_x;
    host_api.api_bailout = overlay_host_bailout;
    host_api.api_load_u32 = guest_load_u32;
    host_api.api_load_u16 = guest_load_u16;
    host_api.api_load_u8 = guest_load_u8;
    // The slot's name and the function behind it differ here, as they do for the HI/LO interlock,
    // the GTE register interlock and the exception return request. The assignment decides what a
    // module gets.
    host_api.api_load_u32_polled = guest_load_u32_lwc2;
    host_api.api_icache_fetch = icache_fetch_callback;
    host_api.api_muldiv_issue = muldiv_issue;
    host_api.api_mfhi_mflo_interlock = hilo_interlock;
    host_api.api_mult_latency_signed = mult_latency_signed;
    host_api.api_mult_latency_unsigned = mult_latency_unsigned;
    host_api.api_gte_interlock = gte_interlock;
    host_api.api_gte_interlock_reg = gte_interlock_load;
    host_api.api_precise_slice = precise_slice_check;
    host_api.api_gte_read_data = gte_read_data;
    host_api.api_gte_read_control = gte_read_control;
    host_api.api_gte_write_data = gte_write_data;
    host_api.api_gte_write_control = gte_write_control;
    host_api.api_exception_return_request = exception_note_rfe;
    host_api.api_ws_widen_screen_constant = ws_widen_screen_constant;
    host_api.api_pgxp_swc2_store = pgxp_swc2_store;
    host_api.api_ws_widen_by_aspect = ws_widen_by_aspect;
    host_api.api_ws_squash_plane_nx = ws_squash_plane_nx;
    host_api.api_ws_unclip_x_bound = ws_unclip_x_bound;
    host_api.api_ws_select_if_wide = ws_select_if_wide;
    host_api.api_ws_aspect_cone_eval = ws_aspect_cone_eval;
    host_api.api_ws_widen_terrain_angle = ws_widen_terrain_angle;
    host_api.api_game_code_intact = game_code_intact;
    // The hooks form a table of their own that takes a single slot, so a module follows two
    // pointers to reach one of them.
    host_api.pgxp_hooks = &module_pgxp_hooks;
    host_api.api_ws_push_screen_edge = ws_push_screen_edge;
    host_api.api_mod_hooks_dispatch = mod_hooks_dispatch;
    host_api.store_pc_ptr = &last_store_pc;
    host_api.api_ws_and_if_wide = ws_and_if_wide;
    host_api.api_ws_nclip_branch = ws_nclip_branch;
    host_api.api_ws_widen_half_extent = ws_widen_half_extent;
    host_api.api_nclip_sign_at_site = nclip_sign_at_site;
    host_api.api_mod_word_hooks_dispatch = mod_word_hooks_dispatch;
    return &host_api;
}
