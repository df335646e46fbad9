/*
 * Debug command names are turned into handler functions here by walking a table of name and
 * handler pairs. A lookup first tries an optional table installed by tests and, when that has no
 * row of the name, the built-in one. Nothing is run here: the caller receives the function pointer
 * and makes the call with the request id and text. Both tables end in a row with a null name,
 * which is the only thing that stops the walk. The one piece of changeable state is the pointer to
 * the test table, which stays in force for later lookups until it is set again.
 */
#include "diagnostics/commands/debug_commands.h"

#include <cstring>

#include "diagnostics/commands/debug_cmd_audio.h"
#include "diagnostics/commands/debug_cmd_bios.h"
#include "diagnostics/commands/debug_cmd_card.h"
#include "diagnostics/commands/debug_cmd_cdrom.h"
#include "diagnostics/commands/debug_cmd_devices.h"
#include "diagnostics/commands/debug_cmd_dispatch.h"
#include "diagnostics/commands/debug_cmd_display.h"
#include "diagnostics/commands/debug_cmd_exec.h"
#include "diagnostics/commands/debug_cmd_gpu.h"
#include "diagnostics/commands/debug_cmd_gpudump.h"
#include "diagnostics/commands/debug_cmd_host.h"
#include "diagnostics/commands/debug_cmd_history.h"
#include "diagnostics/commands/debug_cmd_hw.h"
#include "diagnostics/commands/debug_cmd_input.h"
#include "diagnostics/commands/debug_cmd_memory.h"
#include "diagnostics/commands/debug_cmd_overlay.h"
#include "diagnostics/commands/debug_cmd_passes.h"
#include "diagnostics/commands/debug_cmd_profile.h"
#include "diagnostics/commands/debug_cmd_render.h"
#include "diagnostics/commands/debug_cmd_screenshot.h"
#include "diagnostics/commands/debug_cmd_sio.h"
#include "diagnostics/commands/debug_cmd_trace.h"
#include "diagnostics/commands/debug_cmd_turbo.h"
#include "diagnostics/commands/debug_cmd_video.h"
#include "diagnostics/commands/debug_cmd_watch.h"
#include "diagnostics/commands/debug_cmd_widescreen.h"
#include "diagnostics/commands/measure_commands.h"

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
    {"debug_key", cmd_debug_key}, {"scanline", cmd_scanline}, {"ws_backdrop_ring", cmd_ws_backdrop_ring}, {"ws_ui_groups", cmd_ws_ui_groups},
    {"ws_backdrop_margin", cmd_ws_backdrop_margin}, {"ws_backdrop_stretch", cmd_ws_backdrop_stretch}, {"ws_dbg_stretch", cmd_ws_dbg_stretch},
    {"ws_far_threshold", cmd_ws_far_threshold}, {"ws_dome", cmd_ws_dome}, {"ws_dome_probe", cmd_ws_dome_probe}, {"ws_census", cmd_ws_census},
    {"vekz_freshfix", cmd_vekz_freshfix}, {"mem_words", cmd_mem_words}, {"vram_peek", cmd_vram_peek}, {"gl_coh_ring", cmd_gl_coh_ring},
    {"gl_present_ring", cmd_gl_present_ring}, {"present_ring", cmd_present_ring}, {"gpu_timeline", cmd_gpu_timeline},
    {"nclip_stats", cmd_nclip_stats}, {"frame_perf", cmd_frame_perf}, {"batch_sites", cmd_batch_sites}, {"post_aa", cmd_post_aa},
    {"gl_work", cmd_gl_work},
    {"fmv_chroma", cmd_fmv_chroma}, {"texture_lod", cmd_texture_lod}, {"accurate_blending", cmd_accurate_blending},
    {"texture_filter", cmd_texture_filter}, {"bloom", cmd_bloom}, {"dithering", cmd_dithering}, {"gl_ws_ablate", cmd_gl_ws_ablate},
    {"gl_interp", cmd_gl_interp}, {"render_pass_stats", cmd_render_pass_stats}, {"openxr_stats", cmd_openxr_stats},
    {"openxr_views", cmd_openxr_views}, {"openxr_control", cmd_openxr_control}, {"openxr_input", cmd_openxr_input},
    {"openxr_hands", cmd_openxr_hands}, {"stereo_stats", cmd_stereo_stats}, {"stereo_dump", cmd_stereo_dump},
    {"render_pass_dump", cmd_render_pass_dump}, {"render_pass_refuse", cmd_render_pass_refuse}, {"gl_wide_fast", cmd_gl_wide_fast},
    {"gl_texwin_batch", cmd_gl_texwin_batch}, {"synth_recurse", cmd_synth_recurse}, {"gl_fbo_peek", cmd_gl_fbo_peek},
    {"gl_vram_diff", cmd_gl_vram_diff}, {"irq_state", cmd_irq_state}, {"vblank_rate", cmd_vblank_rate},
    {"cycles_to_next_event", cmd_cycles_to_next_event}, {"timers_state", cmd_timers_state}, {"cdrom_state", cmd_cdrom_state},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump}, {"cdrom_sector_history", cmd_cdrom_sector_history},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear}, {"cdrom_command_history", cmd_cdrom_command_history},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear}, {"cdrom_trace_dump", cmd_cdrom_trace_dump}, {"cdrom_trace_clear", cmd_cdrom_trace_clear},
    {"dma_state", cmd_dma_state}, {"dma_trace_dump", cmd_dma_trace_dump}, {"dma_trace_clear", cmd_dma_trace_clear},
    {"dma_cdrom_history", cmd_dma_cdrom_history}, {"sio_state", cmd_sio_state}, {"mc_status", cmd_mc_status}, {"spu_status", cmd_spu_status},
    {"spu_voices", cmd_spu_voices}, {"spu_ram", cmd_spu_ram}, {"spu_events", cmd_spu_events}, {"spu_events_reset", cmd_spu_events_reset},
    {"audio_stats", cmd_audio_stats}, {"audio_wav", cmd_audio_wav}, {"audio_events", cmd_audio_events},
    {"card_buffer_dump", cmd_card_buffer_dump}, {"sio_arm_audit", cmd_sio_arm_audit}, {"sio_burst_stats", cmd_sio_burst_stats},
    {"pace_state", cmd_pace_state}, {"chain_trace", cmd_chain_trace}, {"sio_trace", cmd_sio_trace}, {"sio_trace_window", cmd_sio_trace_window},
    {"sio_pc_trace", cmd_sio_pc_trace}, {"sio_pc_window", cmd_sio_pc_window}, {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window}, {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear}, {"restore_trace", cmd_restore_trace},
    {"restore_trace_window", cmd_restore_trace_window}, {"restore_trace_clear", cmd_restore_trace_clear}, {"thread_trace", cmd_thread_trace},
    {"thread_trace_clear", cmd_thread_trace_clear}, {"thread_ctx_ring", cmd_thread_ctx_ring}, {"sreg_trace_dump", cmd_sreg_trace_dump},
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
    {"mdec_trace", cmd_mdec_trace}, {"fmv_state", cmd_fmv_state}, {"mdec_trace_clear", cmd_mdec_trace_clear}, {"set_input", cmd_set_input},
    {"press", cmd_press}, {"pad_status", cmd_pad_status}, {"rewind_status", cmd_rewind_status}, {"clear_input", cmd_clear_input},
    {"input_route_clear", cmd_input_route_clear}, {"input_route_append", cmd_input_route_append}, {"input_route_start", cmd_input_route_start},
    {"input_route_stop", cmd_input_route_stop}, {"input_route_status", cmd_input_route_status}, {"savestate", cmd_savestate},
    {"savestate_status", cmd_savestate_status}, {"snapshot_status", cmd_snapshot_status}, {"turbo", cmd_turbo}, {"turbo_state", cmd_turbo_state},
    {"pause", cmd_pause}, {"continue", cmd_continue}, {"step", cmd_step}, {"run_to_frame", cmd_run_to_frame},
    {"dirty_break_range", cmd_dirty_break_range}, {"dirty_break_clear", cmd_dirty_break_clear}, {"dirty_break_state", cmd_dirty_break_state},
    {"history", cmd_history}, {"get_frame", cmd_get_frame}, {"frame_range", cmd_frame_range}, {"frame_timeseries", cmd_frame_timeseries},
    {"first_failure", cmd_first_failure}, {"read_frame_ram", cmd_read_frame_ram}, {"set_snapshot", cmd_set_snapshot},
    {"get_snapshots", cmd_get_snapshots}, {"screenshot", cmd_screenshot}, {"screenshot_file", cmd_screenshot_file},
    {"screenshot_hires", cmd_screenshot_hires}, {"present_shot", cmd_present_shot}, {"present_shot_seq", cmd_present_shot_seq},
    {"host_osd_shot", cmd_host_osd_shot}, {"display_ring_get", cmd_display_ring_get}, {"display_ring_aux", cmd_display_ring_aux},
    {"display_ring_stats", cmd_display_ring_stats}, {"dump_buffer", cmd_dump_buffer}, {"wide_full", cmd_wide_full},
    {"video_info", cmd_video_info}, {"hd_textures", cmd_hd_textures}, {"dynres", cmd_dynres}, {"dynres_force", cmd_dynres_force},
    {"dynres_check", cmd_dynres_check}, {"screenshot_wide_hires", cmd_screenshot_wide_hires}, {"wide_shot", cmd_wide_shot},
    {"gpu_opcodes", cmd_gpu_opcodes}, {"gpu_ring_stats", cmd_gpu_ring_stats}, {"gpu_frame_dump", cmd_gpu_frame_dump},
    {"a0_history", cmd_a0_history}, {"c0_history", cmd_c0_history}, {"capture_quads", cmd_capture_quads}, {"get_quads", cmd_get_quads},
    {"gte_state", cmd_gte_state}, {"gte_ring_dump", cmd_gte_ring_dump}, {"gte_intpl_dump", cmd_gte_intpl_dump},
    {"gte_frame_stats", cmd_gte_frame_stats}, {"gte_latch_dump", cmd_gte_latch_dump}, {"quit", cmd_quit}, {"dispatch_stats", cmd_dispatch_stats},
    {"segment_misses", cmd_segment_misses}, {"dispatch_check", cmd_dispatch_check}, {"dispatch_tail", cmd_dispatch_tail},
    {"card_mgr_trace", cmd_card_mgr_trace}, {"card_mgr_clear", cmd_card_mgr_clear}, {"fn_filter", cmd_fn_filter}, {"fn_disable", cmd_fn_disable},
    {"fn_clear", cmd_fn_clear}, {"fn_stats", cmd_fn_stats}, {"fn_entry_dump", cmd_fn_entry_dump}, {"fn_entry_tail", cmd_fn_entry_tail},
    {"fn_exit_dump", cmd_fn_exit_dump}, {"overlay_dump", cmd_overlay_dump}, {"cd_read_log", cmd_cd_read_log}, {"disc_select", cmd_disc_select},
    {"cd_reinsert", cmd_cd_reinsert}, {"overlay_loader_status", cmd_overlay_loader_status}, {"overlay_candidates", cmd_overlay_candidates},
    {"overlay_static_entries", cmd_overlay_static_entries}, {"overlay_native_ring", cmd_overlay_native_ring},
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on}, {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit}, {"overlay_native_event_granularity", cmd_overlay_native_event_granularity},
    {"event_ring_dump", cmd_event_ring_dump}, {"event_ring_tail", cmd_event_ring_tail}, {"event_ring_clear", cmd_event_ring_clear},
    {"overlay_diff_on", cmd_overlay_diff_on}, {"overlay_diff_off", cmd_overlay_diff_off}, {"overlay_shadow_dump", cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail}, {"overlay_fp_dump", cmd_overlay_fp_dump}, {"dirty_insn_gate", cmd_dirty_insn_gate},
    {"insn_freeze", cmd_insn_freeze}, {"insn_freeze_status", cmd_insn_freeze_status}, {"insn_freeze_target", cmd_insn_freeze_target},
    {"s3_smear_watch", cmd_s3_smear_watch}, {"callret_watch", cmd_callret_watch}, {"insn_freeze_snapshot", cmd_insn_freeze_snapshot},
    {"ra_load_watch", cmd_ra_load_watch}, {"overlay_native_on", cmd_overlay_native_on}, {"overlay_native_off", cmd_overlay_native_off},
    {"overlay_native_block", cmd_overlay_native_block}, {"overlay_cps_probe", cmd_overlay_cps_probe}, {"overlay_capture_dump", cmd_overlay_capture_dump},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate}, {"cd_overwrite", cmd_cd_overwrite}, {"cdrom_bursts", cmd_cdrom_bursts},
    {"cdrom_timing", cmd_cdrom_timing}, {"turbo_loads", cmd_turbo_loads}, {"turbo_audio_sink", cmd_turbo_audio_sink},
    {"load_transitions", cmd_load_transitions}, {"autocompile_status", cmd_autocompile_status}, {"autocompile_run", cmd_autocompile_run},
    {"overlay_rescan", cmd_overlay_rescan},
    {nullptr, nullptr},
};

// Null means no test table, and lookups then go straight to the built-in one. The pointer is
// borrowed: nothing here copies or frees the rows, so the array and its name strings have to
// outlive their use. It is also a plain variable, so a change must not overlap a lookup on another
// thread.
const DebugCommandEntry* test_table = nullptr;

// The result needs two channels because a row may hold a null handler. The return value alone
// could not tell "no such row" from "row present, handler null"; found settles it. The function
// only ever sets found to true, so the caller must pass it in as false. Both table and name must
// be non-null.
DebugCommandHandler find_in(const DebugCommandEntry* table, const char* name, bool* found) {
    // The walk ends at the first null name, not at a known size. A row placed after the terminator
    // is never seen, and a table without one would be read past its end. New commands therefore go
    // above the {nullptr, nullptr} row; apart from that, position affects only how many
    // comparisons a lookup makes.
    for (const DebugCommandEntry* e = table; e->name; ++e) {
        // Names must match in full and in case: "step" does not find a row for "steps" or "Step".
        // A prefix is no match either, which matters here because many names extend others, such
        // as "watch", "wtrace_all_dump" beside "wtrace_all_stats", or "frame" beside "frame_perf".
        if (std::strcmp(e->name, name) == 0) {
            *found = true;
            // The first match wins, so if a name were listed twice the later row could not be
            // reached. Two names may still lead to one handler: "dump_ram" and "read_ram" return
            // the same pointer, and the pointer does not show which name was asked for.
            return e->handler;
        }
    }
    // Reached for an unknown name after every row has been compared, and at once for a table that
    // holds only its terminator. In both cases found keeps the value the caller gave it.
    return nullptr;
}

}  // namespace

// Returns null for a name that neither table knows, so the caller has to check the result before
// calling it. For example, "wtrace_add" with no test table set walks the built-in rows and returns
// cmd_wtrace_arm. The cost is one string comparison per row up to the match, and an unknown name
// pays for the whole table.
DebugCommandHandler debug_command_find(const char* name) {
    bool found = false;
    // The test table goes first so that its rows can replace built-in commands as well as add new
    // ones. It need not be complete, since names it lacks still reach the built-in table.
    if (test_table) {
        DebugCommandHandler h = find_in(test_table, name, &found);
        // The test is on found, not on h, so a test row can also hide a command. With {"ping",
        // nullptr} installed, a lookup of "ping" returns null here; checking h instead would treat
        // that as a miss and hand back cmd_ping.
        if (found) return h;
    }
    // The flag is still false at this point and is passed only because the function requires it. A
    // null return is answer enough here, as the built-in rows all carry a handler.
    return find_in(command_table, name, &found);
}

// Gives the built-in rows only, so a listing made from it does not show names added or replaced by
// a test table and can differ from what debug_command_find answers. No count comes with it: the
// reader walks on until the name is null. The array has static storage, so the pointer stays valid
// for the whole run and must not be freed.
const DebugCommandEntry* debug_command_table() { return command_table; }

// Replaces the former test table as a whole; rows of two tables are not merged. Passing null
// brings back the built-in commands alone, which a test should do before its table goes out of
// scope. The table must end with a null name, and one holding only that row behaves like none,
// because each lookup misses and moves on.
void debug_command_set_test_table(const DebugCommandEntry* table) { test_table = table; }
