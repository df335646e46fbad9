/*
 * Turns a debug command's name into the function that runs it. A lookup walks an array of name and
 * handler pairs from the top, first the test table when one is set, then the built-in one. An
 * entry may carry a null handler: its name is listed, but a lookup for it gives null just as an
 * unlisted name does. The arrays end at an entry with a null name, and that entry alone stops the
 * walk. The only state that changes is the pointer to the test table, which later lookups read
 * afresh.
 */
#include "diagnostics/debug_commands.h"

#include <cstring>

#include "diagnostics/debug_cmd_bios.h"
#include "diagnostics/debug_cmd_card.h"
#include "diagnostics/debug_cmd_devices.h"
#include "diagnostics/debug_cmd_display.h"
#include "diagnostics/debug_cmd_exec.h"
#include "diagnostics/debug_cmd_gpu.h"
#include "diagnostics/debug_cmd_host.h"
#include "diagnostics/debug_cmd_memory.h"
#include "diagnostics/debug_cmd_profile.h"
#include "diagnostics/debug_cmd_trace.h"
#include "diagnostics/debug_cmd_watch.h"
#include "diagnostics/measure_commands.h"

namespace {

// Four names share another entry's handler: dump_ram (read_ram), wtrace_add (wtrace_arm),
// wtrace_del (wtrace_disarm), wtrace_clear (wtrace_reset).
const DebugCommandEntry command_table[] = {
    {"phase_profile", cmd_phase_profile}, {"starv_ring", cmd_starv_ring}, {"data_shards", cmd_data_shards},
    {"vsync_query_hle", cmd_vsync_query_hle}, {"warm_cd_route", cmd_warm_cd_route}, {"phase_hot", cmd_phase_hot}, {"gcp_ring", cmd_gcp_ring},
    {"idle_skip", cmd_idle_skip}, {"lockstep", cmd_lockstep}, {"lockstep_func", cmd_lockstep_func}, {"ping", cmd_ping},
    {"xlate", cmd_xlate}, {"parity_dump", cmd_parity_dump}, {"parity_ctl", cmd_parity_ctl}, {"devtrace_dump", cmd_devtrace_dump},
    {"devtrace_ctl", cmd_devtrace_ctl}, {"latency", cmd_latency}, {"vk_perf", cmd_vk_perf}, {"game_options", cmd_game_options},
    {"stack_profile", cmd_stack_profile}, {"xprobe", cmd_xprobe}, {"xprobe_arm", cmd_xprobe_arm}, {"xprobe_watch", cmd_xprobe_watch},
    {"ce_profile", cmd_ce_profile}, {"frame", cmd_frame}, {"frame_fingerprint", cmd_frame_fingerprint}, {"record_frame", cmd_record_frame},
    {"record_frame_dump", cmd_record_frame_dump}, {"record_reads_dump", cmd_record_reads_dump}, {"get_registers", cmd_get_registers},
    {"read_ram", cmd_read_ram}, {"dump_ram", cmd_read_ram}, {"write_ram", cmd_write_ram}, {"gpu_state", cmd_gpu_state},
    {"geom_correction", cmd_geom_correction}, {"pgxp", cmd_pgxp}, {"pgxp_tri_ring", cmd_pgxp_tri_ring}, {"pgxp_store_ring", cmd_pgxp_store_ring},
    {"pgxp_shadow", cmd_pgxp_shadow}, {"host_profile", cmd_host_profile}, {"pgxp_miss_ring", cmd_pgxp_miss_ring},
    {"ws_aspect_cone_site", cmd_ws_aspect_cone_site}, {"ws_margin", cmd_ws_margin}, {"ws_hud_mode", cmd_ws_hud_mode},
    {"ws_tag_stats", cmd_ws_tag_stats}, {"mod_counters", cmd_mod_counters}, {"host_launch_timings", cmd_host_launch_timings},
    {"resident_status", cmd_resident_status}, {"netplay_status", cmd_netplay_status}, {"resident_events", cmd_resident_events},
    {"capture_mark", cmd_capture_mark}, {"present_image_ring_stats", cmd_present_image_ring_stats}, {"render_thread", cmd_render_thread},
    {"frame_gen", cmd_frame_gen}, {"present_image_ring_get", cmd_present_image_ring_get}, {"kernel_bless", cmd_kernel_bless},
    {"ws_aspect", cmd_ws_aspect}, {"display_aspect", cmd_display_aspect}, {"window_size", cmd_window_size}, {"ws_nw", cmd_ws_nw},
    {"debug_key", cmd_debug_key}, {"scanline", cmd_scanline}, {"ws_backdrop_ring", nullptr}, {"ws_ui_groups", nullptr},
    {"ws_backdrop_margin", nullptr}, {"ws_backdrop_stretch", nullptr}, {"ws_dbg_stretch", nullptr},
    {"ws_far_threshold", nullptr}, {"ws_dome", nullptr}, {"ws_dome_probe", nullptr}, {"ws_census", nullptr},
    {"vekz_freshfix", nullptr}, {"mem_words", nullptr}, {"vram_peek", nullptr}, {"gl_coh_ring", nullptr},
    {"gl_present_ring", nullptr}, {"present_ring", nullptr}, {"gpu_timeline", nullptr},
    {"nclip_stats", nullptr}, {"frame_perf", nullptr}, {"batch_sites", nullptr}, {"post_aa", nullptr},
    {"fmv_chroma", nullptr}, {"texture_lod", nullptr}, {"accurate_blending", nullptr},
    {"texture_filter", nullptr}, {"bloom", nullptr}, {"dithering", nullptr}, {"gl_ws_ablate", nullptr},
    {"gl_interp", nullptr}, {"render_pass_stats", nullptr}, {"openxr_stats", nullptr},
    {"openxr_views", nullptr}, {"openxr_control", nullptr}, {"openxr_input", nullptr},
    {"openxr_hands", nullptr}, {"stereo_stats", nullptr}, {"stereo_dump", nullptr},
    {"render_pass_dump", nullptr}, {"render_pass_refuse", nullptr}, {"gl_wide_fast", nullptr},
    {"gl_texwin_batch", nullptr}, {"synth_recurse", nullptr}, {"gl_fbo_peek", nullptr},
    {"gl_vram_diff", nullptr}, {"irq_state", nullptr}, {"vblank_rate", nullptr},
    {"cycles_to_next_event", nullptr}, {"timers_state", nullptr}, {"cdrom_state", nullptr},
    {"cdrom_sector_dump", nullptr}, {"cdrom_sector_history", nullptr},
    {"cdrom_sector_history_clear", nullptr}, {"cdrom_command_history", nullptr},
    {"cdrom_command_history_clear", nullptr}, {"cdrom_trace_dump", nullptr}, {"cdrom_trace_clear", nullptr},
    {"dma_state", nullptr}, {"dma_trace_dump", nullptr}, {"dma_trace_clear", nullptr},
    {"dma_cdrom_history", nullptr}, {"sio_state", nullptr}, {"mc_status", nullptr}, {"spu_status", nullptr},
    {"spu_voices", nullptr}, {"spu_ram", nullptr}, {"spu_events", nullptr}, {"spu_events_reset", nullptr},
    {"audio_stats", nullptr}, {"audio_wav", nullptr}, {"audio_events", nullptr},
    {"card_buffer_dump", nullptr}, {"sio_arm_audit", nullptr}, {"sio_burst_stats", nullptr},
    {"pace_state", nullptr}, {"chain_trace", nullptr}, {"sio_trace", nullptr}, {"sio_trace_window", nullptr},
    {"sio_pc_trace", nullptr}, {"sio_pc_window", nullptr}, {"sio_ctrl_reg_trace", nullptr},
    {"sio_ctrl_reg_window", nullptr}, {"sio_ctrl_reg_clear", nullptr}, {"restore_trace", nullptr},
    {"restore_trace_window", nullptr}, {"restore_trace_clear", nullptr}, {"thread_trace", nullptr},
    {"thread_trace_clear", nullptr}, {"thread_ctx_ring", cmd_thread_ctx_ring}, {"sreg_trace_dump", cmd_sreg_trace_dump},
    {"sreg_trace_find", cmd_sreg_trace_find}, {"sreg_trace_stats", cmd_sreg_trace_stats}, {"sreg_trace_clear", cmd_sreg_trace_clear},
    {"probe_trace", cmd_probe_trace}, {"probe_clear", cmd_probe_clear}, {"dirty_ram_stats", cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported}, {"dirty_block_log", cmd_dirty_block_log}, {"dirty_flow_log", cmd_dirty_flow_log},
    {"dirty_insn_log", cmd_dirty_insn_log}, {"dirty_insn_dump_file", cmd_dirty_insn_dump_file}, {"dirty_block_dump_file", cmd_dirty_block_dump_file},
    {"fntrace_arm", cmd_fntrace_arm}, {"fntrace_arm_clear", cmd_fntrace_arm_clear}, {"fntrace_armed", cmd_fntrace_armed},
    {"fntrace_clear", cmd_fntrace_clear}, {"fntrace_dump", cmd_fntrace_dump}, {"unknown_dispatch_log", cmd_unknown_dispatch_log},
    {"bioscall_dump", cmd_bioscall_dump}, {"guest_tty_dump", cmd_guest_tty_dump}, {"bios_info", cmd_bios_info}, {"hle_dump", cmd_hle_dump},
    {"card_trace_dump", cmd_card_trace_dump}, {"card_txn_dump", cmd_card_txn_dump}, {"card_read_summary", cmd_card_read_summary},
    {"card_read_summary_reset", cmd_card_read_summary_reset}, {"card_data_writes", cmd_card_data_writes}, {"card_data_writes_reset", cmd_card_data_writes_reset},
    {"sio_irq_dump", cmd_sio_irq_dump}, {"sio_irq_window", cmd_sio_irq_window}, {"evcb_snapshot", cmd_evcb_snapshot},
    {"evcb_walk_dump", cmd_evcb_walk_dump}, {"evcb_walk_stats", cmd_evcb_walk_stats}, {"imask_trace", cmd_imask_trace},
    {"card_handoff", cmd_card_handoff}, {"watch", cmd_watch}, {"unwatch", cmd_unwatch}, {"wtrace_arm", cmd_wtrace_arm},
    {"wtrace_disarm", cmd_wtrace_disarm}, {"wtrace_disarm_all", cmd_wtrace_disarm_all}, {"wtrace_reset", cmd_wtrace_reset},
    {"wtrace_ranges", cmd_wtrace_ranges}, {"wtrace_dump", cmd_wtrace_dump}, {"cdrom_timing_dump", cmd_cdrom_timing_dump},
    {"wtrace_stats", cmd_wtrace_stats}, {"wtrace_boot_dump", cmd_wtrace_boot_dump}, {"wtrace_boot_summary", cmd_wtrace_boot_summary},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats}, {"wtrace_boot_reset", cmd_wtrace_boot_reset}, {"wtrace_all_dump", cmd_wtrace_all_dump},
    {"wtrace_all_stats", cmd_wtrace_all_stats}, {"wtrace_all_reset", cmd_wtrace_all_reset}, {"wtrace_trans_dump", cmd_wtrace_trans_dump},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats}, {"wtrace_trans_reset", cmd_wtrace_trans_reset}, {"call_focus_dump", cmd_call_focus_dump},
    {"call_focus_stats", cmd_call_focus_stats}, {"call_focus_reset", cmd_call_focus_reset}, {"wtrace_range", cmd_wtrace_range},
    {"wtrace_add", cmd_wtrace_arm}, {"wtrace_del", cmd_wtrace_disarm}, {"wtrace_clear", cmd_wtrace_reset}, {"freeze_check", cmd_freeze_check},
    {"d44_ring", cmd_d44_ring}, {"irqctx_ring", cmd_irqctx_ring}, {"irq_exc_stats", cmd_irq_exc_stats}, {"dma_hold_stats", cmd_dma_hold_stats},
    {"dma_hold_ring", cmd_dma_hold_ring}, {"sp_ring", cmd_sp_ring}, {"disp_ring", cmd_disp_ring}, {"cyc_watch", cmd_cyc_watch},
    {"cyc_watch_dump", cmd_cyc_watch_dump}, {"cyc_watch_clear", cmd_cyc_watch_clear}, {"pc_probe_arm", cmd_pc_probe_arm},
    {"pc_probe_dump", cmd_pc_probe_dump}, {"pc_probe_clear", cmd_pc_probe_clear}, {"mmio_dump", cmd_mmio_dump}, {"mmio_clear", cmd_mmio_clear},
    {"capture_freeze", cmd_capture_freeze}, {"rtrace_dump", cmd_rtrace_dump}, {"rtrace_clear", cmd_rtrace_clear}, {"rtrace_arm", cmd_rtrace_arm},
    {"rtrace_ranges", cmd_rtrace_ranges}, {"rtrace_stats", cmd_rtrace_stats}, {"gp1_dump", cmd_gp1_dump}, {"mdec_state", cmd_mdec_state},
    {"mdec_trace", cmd_mdec_trace}, {"fmv_state", cmd_fmv_state}, {"mdec_trace_clear", cmd_mdec_trace_clear}, {"set_input", nullptr},
    {"press", nullptr}, {"pad_status", nullptr}, {"rewind_status", nullptr}, {"clear_input", nullptr},
    {"input_route_clear", nullptr}, {"input_route_append", nullptr}, {"input_route_start", nullptr},
    {"input_route_stop", nullptr}, {"input_route_status", nullptr}, {"savestate", nullptr},
    {"savestate_status", nullptr}, {"snapshot_status", nullptr}, {"turbo", nullptr}, {"turbo_state", nullptr},
    {"pause", nullptr}, {"continue", nullptr}, {"step", nullptr}, {"run_to_frame", nullptr},
    {"dirty_break_range", nullptr}, {"dirty_break_clear", nullptr}, {"dirty_break_state", nullptr},
    {"history", nullptr}, {"get_frame", nullptr}, {"frame_range", nullptr}, {"frame_timeseries", nullptr},
    {"first_failure", nullptr}, {"read_frame_ram", nullptr}, {"set_snapshot", nullptr},
    {"get_snapshots", nullptr}, {"screenshot", nullptr}, {"screenshot_file", nullptr},
    {"screenshot_hires", nullptr}, {"present_shot", nullptr}, {"present_shot_seq", nullptr},
    {"host_osd_shot", nullptr}, {"display_ring_get", nullptr}, {"display_ring_aux", nullptr},
    {"display_ring_stats", nullptr}, {"dump_buffer", nullptr}, {"wide_full", nullptr},
    {"video_info", nullptr}, {"hd_textures", nullptr}, {"dynres", nullptr}, {"dynres_force", nullptr},
    {"dynres_check", nullptr}, {"screenshot_wide_hires", nullptr}, {"wide_shot", nullptr},
    {"gpu_opcodes", nullptr}, {"gpu_ring_stats", nullptr}, {"gpu_frame_dump", nullptr},
    {"a0_history", nullptr}, {"c0_history", nullptr}, {"capture_quads", nullptr}, {"get_quads", nullptr},
    {"gte_state", nullptr}, {"gte_ring_dump", nullptr}, {"gte_intpl_dump", nullptr},
    {"gte_frame_stats", nullptr}, {"gte_latch_dump", nullptr}, {"quit", nullptr}, {"dispatch_stats", nullptr},
    {"segment_misses", nullptr}, {"dispatch_check", nullptr}, {"dispatch_tail", nullptr},
    {"card_mgr_trace", nullptr}, {"card_mgr_clear", nullptr}, {"fn_filter", nullptr}, {"fn_disable", nullptr},
    {"fn_clear", nullptr}, {"fn_stats", nullptr}, {"fn_entry_dump", nullptr}, {"fn_entry_tail", nullptr},
    {"fn_exit_dump", nullptr}, {"overlay_dump", nullptr}, {"cd_read_log", nullptr}, {"disc_select", nullptr},
    {"cd_reinsert", nullptr}, {"overlay_loader_status", nullptr}, {"overlay_candidates", nullptr},
    {"overlay_static_entries", nullptr}, {"overlay_native_ring", nullptr},
    {"overlay_irq_suppress_on", nullptr}, {"overlay_irq_suppress_off", nullptr},
    {"overlay_irq_ratelimit", nullptr}, {"overlay_native_event_granularity", nullptr},
    {"event_ring_dump", nullptr}, {"event_ring_tail", nullptr}, {"event_ring_clear", nullptr},
    {"overlay_diff_on", nullptr}, {"overlay_diff_off", nullptr}, {"overlay_shadow_dump", nullptr},
    {"overlay_shadow_detail", nullptr}, {"overlay_fp_dump", nullptr}, {"dirty_insn_gate", nullptr},
    {"insn_freeze", nullptr}, {"insn_freeze_status", nullptr}, {"insn_freeze_target", nullptr},
    {"s3_smear_watch", nullptr}, {"callret_watch", nullptr}, {"insn_freeze_snapshot", nullptr},
    {"ra_load_watch", nullptr}, {"overlay_native_on", nullptr}, {"overlay_native_off", nullptr},
    {"overlay_native_block", nullptr}, {"overlay_cps_probe", nullptr}, {"overlay_capture_dump", nullptr},
    {"cdrom_instant_rate", nullptr}, {"cd_overwrite", nullptr}, {"cdrom_bursts", nullptr},
    {"cdrom_timing", nullptr}, {"turbo_loads", nullptr}, {"turbo_audio_sink", nullptr},
    {"load_transitions", nullptr}, {"autocompile_status", nullptr}, {"autocompile_run", nullptr},
    {"overlay_rescan", nullptr},
    {nullptr, nullptr},
};

// Null means no test table, and lookups then go straight to command_table. The pointer is
// borrowed: the entries are read in place at each lookup, so the array has to stay alive and keep
// its terminator for as long as it is set here. It is a plain pointer without a lock, so change it
// only while no other thread is looking up a command.
const DebugCommandEntry* test_table = nullptr;

// Linear search that reports two things: the handler as the result, and through found whether the
// name was in the table at all. Both are needed because a listed entry can have a null handler. In
// command_table, "ping" gives cmd_ping with found true, "quit" gives null with found true, and a
// name that is not there gives null with found left as it was. The table and name must not be
// null, since both are read without a check.
DebugCommandHandler find_in(const DebugCommandEntry* table, const char* name, bool* found) {
    // The loop tests the name, not the handler, because null handlers also stand in the middle of
    // command_table. Ending at the first null handler would stop at "ws_backdrop_ring" and hide
    // working commands further down, such as "watch" and "mdec_state". New entries therefore go
    // above the {nullptr, nullptr} row; one placed below it would never be reached, and a table
    // without that row would be read past its end.
    for (const DebugCommandEntry* e = table; e->name; ++e) {
        // The whole name has to match, case included: "Ping" does not find "ping", and
        // "wtrace_range" and "wtrace_ranges" stay two separate commands although one begins with
        // the other. The first match wins, so if a name were entered twice the lower entry would
        // never be used. The order of rows has no other effect on the result, only on how many
        // comparisons come first: "ping" is the eleventh row, so ten names are compared before it.
        if (std::strcmp(e->name, name) == 0) {
            *found = true;
            // May be null for a name that is listed without a handler. That is why found is set
            // before this return: it is the caller's only way to tell this null from the one after
            // the loop.
            return e->handler;
        }
    }
    // The terminator was reached without a match. found is not cleared here, so it is meaningful
    // only if the caller set it to false beforehand.
    return nullptr;
}

}  // namespace

// Gives the handler for a command name, or null when there is nothing to call, so the caller has
// to check the result before calling it. A test table is laid over the built-in one rather than
// replacing it: with a test table that holds only "ping", "ping" comes from the test table while
// "frame" still resolves to cmd_frame. The lookup only finds the handler and does not run it.
DebugCommandHandler debug_command_find(const char* name) {
    // Has to start as false, because find_in only ever writes true.
    bool found = false;
    if (test_table) {
        // The test table is searched first so that its entries can stand in for built-in commands
        // of the same name as well as add new names.
        DebugCommandHandler h = find_in(test_table, name, &found);
        // The decision rests on found, not on h. With a test entry {"ping", nullptr} this returns
        // null, so a test can make a built-in command look as if it had no handler. Checking h for
        // null instead would fall through to the built-in table and return cmd_ping.
        if (found) return h;
    }
    // Here found is passed only because find_in requires it; the value is not looked at again. A
    // null result therefore covers both a listed name without a handler, such as "savestate", and
    // a name in neither table. A caller that must tell the two apart for a built-in command can
    // search debug_command_table() for the name.
    return find_in(command_table, name, &found);
}

// Gives the built-in table even while a test table is set, so a listing made from it can differ
// from what debug_command_find answers. The array has no separate length: walk it until an entry's
// name is null. Rows with a null handler are part of the list and must be skipped or shown as
// such, not taken for the end. The table is constant and lives as long as the program, so the
// pointer can be kept.
const DebugCommandEntry* debug_command_table() { return command_table; }

// Passing null removes the test table and brings back the built-in commands alone. A new table
// replaces the previous one; they do not stack. Only the pointer is stored, so a test that uses a
// local array has to set null again before the array goes out of scope, or the next lookup would
// read dead memory.
void debug_command_set_test_table(const DebugCommandEntry* table) { test_table = table; }
