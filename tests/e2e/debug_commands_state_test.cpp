// The frame, memory, GPU, PGXP, widescreen and host-state debug commands over a real client
// while the demo ROM runs: one golden table of exact replies, then memory and registers checked
// against the machine itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/trace/launch_timing.h"
#include "debug_session_testlib.h"
#include "diagnostics/commands/debug_cmd_host.h"
#include "diagnostics/server/debug_server.h"
#include "runtime/trace/record_frame.h"
#include "rom_demo_testlib.h"
#include "runtime/cdrom/resident_cache.h"
#include "runtime/cdrom/resident_events.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"
#include "runtime/devices/irq.h"

namespace {

// Leaves the reply open right after "ok": so that the caller appends true or false and the
// remaining fields. id_head(13) gives {"id":13,"ok": with the object still unclosed.
std::string id_head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":"; }
// The text goes between the quotes unescaped, so a message holding a quote or backslash would have
// to arrive already escaped. The closing newline is part of the expected reply.
std::string error_reply(int id, const std::string& text) {
    return id_head(id) + "false,\"error\":\"" + text + "\"}\n";
}

// <n> marks a decimal number and <x> a run of hex digits that differ between runs, so the row
// fixes field names, order and punctuation while the values stay free.
const char* const FINGERPRINT_ENTRY =
    "{\"frame\":<n>,\"wr\":\"0x<x>\",\"pc\":\"0x<x>\",\"wc\":<n>,\"ws\":\"0x<x>\",\"mmio\":\"0x<x>\",\"mc\":<n>,"
    "\"sp\":\"0x<x>\",\"sc\":<n>,\"qc\":<n>,\"cyc\":<n>}";

// Pins the frame number of one entry and leaves its other fields as placeholders. The first comma
// in the entry comes straight after the frame value, so the substring from there on starts with
// ,"wr" and fingerprint_of(2) begins {"frame":2,"wr":"0x<x>". If a field were put ahead of
// "frame", this cut would drop it.
std::string fingerprint_of(int frame) {
    // The copy into a std::string is needed for find and substr, which a plain character pointer
    // does not have.
    std::string entry = FINGERPRINT_ENTRY;
    return "{\"frame\":" + std::to_string(frame) + entry.substr(entry.find(','));
}

// Written as a printf-style format instead of literal text: a conversion such as %d, %llu or
// 0x%08X stands where a value goes, the first one being the id. The row hands it to golden_shape
// together with id 18. Unlike the literal replies it carries no trailing newline. Fields have to
// stay in the order the command prints them, nested objects included.
const char* const GPU_STATE =
    "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
    "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,"
    "\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,"
    "\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],\"vertical_split\":{\"active\":%d,"
    "\"left_age\":%d,\"right_age\":%d},\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,"
    "\"present_native_43\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,"
    "\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],"
    "\"bg2d_generations\":%u,\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,"
    "\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,\"in_place\":%d,"
    "\"dense\":%d,\"ot_rank\":%u,\"candidates\":%llu,\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,"
    "\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
    "\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,"
    "\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,"
    "\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,"
    "\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,\"short_frames\":%llu}}}";

// Same form as GPU_STATE, again without a trailing newline. The three closing braces end "word",
// "pgxp" and the reply itself, so a field added to the reply's top level belongs before "pgxp" or
// between the last two braces.
const char* const GEOM_CORRECTION =
    "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
    "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
    "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{"
    "\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,\"preserve_projection\":%d,"
    "\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,"
    "\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"depth_only\":%llu,\"w_valid\":%llu,"
    "\"produced\":%llu,\"swc2_stores\":%llu,\"ppp_produced\":%llu,\"ppp_window_fallback\":%llu,\"tri_precise\":%llu,"
    "\"tri_mixed\":%llu,\"tri_native\":%llu,\"rect_bypass\":%llu,\"rect_partial\":%llu,\"nclip_precise\":%llu,"
    "\"nclip_disagree\":%llu,\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,"
    "\"mismatch\":%llu,\"partial\":%llu,\"no_z\":%llu}}}";

// The demo draws without precision geometry: the engine off, position fallback on by default.
std::string pgxp_reply(int id, const char* cpu_mode, const char* tolerance) {
    // Both arguments are pasted in as text, so the tolerance must be spelled as the reply prints
    // it, with three decimals: the request sends 0.25 and the expectation says 0.250. Row 22 sends
    // "x" and still expects 0.250, because a tolerance that is not a number leaves the one set by
    // row 21 in force, while cpu_mode from the same request does change to 0.
    return id_head(id) + "true,\"enabled\":0,\"cpu_mode\":" + cpu_mode + ",\"tolerance\":" + tolerance +
           ",\"position_fallback\":1,\"preserve_projection\":0,\"culling\":0,\"suppress\":0,\"active\":0,"
           "\"depth_buffer\":0,\"depth_tris\":0,\"depth_clears\":0,\"seam_tris\":0,\"depth_clear_reasons\":{"
           "\"config\":0,\"area\":0,\"fill\":0,\"threshold\":0,\"present\":0}}\n";
}

// The expected form of a shadow slot that holds nothing: the key is filled in and the rest is
// zero. Key 32 prints as 0x00000020. The rows using it also test the bounds: four slots asked for
// from index 32 yield two, 32 and 33, and a count of 0 still yields one.
std::string shadow_slot(uint32_t key) {
    // "0x", eight digits and the terminator take 11 bytes, so 16 are enough for any 32-bit key.
    char k[16];
    std::snprintf(k, sizeof k, "0x%08X", key);
    // The std::string wrapper makes the first + a string concatenation; two character pointers
    // cannot be added.
    return std::string("{\"key\":\"") + k +
           "\",\"live\":0,\"value\":\"0x00000000\",\"flags\":0,\"x16\":0,\"y16\":0,\"z\":0}";
}

// Used twice in the ws_tag_stats row, once for "hud" and once for "background", since both sets of
// counters stay at zero here. A counter added to the reply needs adding just here.
const char* const TAG_STATS =
    "{\"tag_calls\":0,\"tag_rejected\":0,\"hit\":0,\"stale\":0,\"guard_mismatch\":0,\"last_tag_frame\":0,"
    "\"last_hit_frame\":0}";

// Builds the expectation by calling resident_status_json in the test process instead of spelling
// out the packs. The row therefore checks that the client receives that same JSON under "packs",
// whatever the cache holds at the time.
std::string resident_status_reply(int id) {
    // 4 << 20 is 4,194,304 bytes, kept on the heap by the vector because a local array of that
    // size could exhaust the stack. The zero fill means data() is a terminated string even before
    // anything is written to it.
    std::vector<char> packs(4 << 20, '\0');
    resident_status_json(packs.data(), packs.size());
    return id_head(id) + "true,\"packs\":" + packs.data() + "}\n";
}

// Like resident_status_reply, but the fields are merged into the reply instead of being nested
// under a name.
std::string resident_events_reply(int id) {
    std::vector<char> events(1 << 20, '\0');
    // The output is an object of its own, and id_head has already opened one. Reading from data()
    // + 1 skips its opening brace, so {"total":0} would become {"id":58,"ok":true,"total":0}. Its
    // closing brace then ends the reply, which is why just a newline is added below.
    resident_events_json(events.data(), events.size(), 0, UINT64_MAX, 4096);
    return id_head(id) + "true," + (events.data() + 1) + "\n";
}

// The rows share one session and many rely on the state an earlier row left, so they cannot be
// reordered freely. Row 6 arms frame 100000, which rows 7 and 8 report; row 16 writes 1234 to the
// scratchpad and row 17 reads back the low byte, 34; row 31 clears the margin forced by row 30;
// row 46 is refused its strength of 101 and keeps the 50 set by row 45. Ids merely pair a request
// with its reply, so 60 may stand between 3 and 4.
TEST(DebugCommandsState, GoldenRepliesFromARealClientWhileTheDemoRuns) {
    // Matches the request with count 2: two entries joined by a comma. The first operand has to be
    // a std::string for the concatenation to compile.
    const std::string two_fingerprints = std::string(FINGERPRINT_ENTRY) + "," + FINGERPRINT_ENTRY;
    // A row is a request and its expected reply. The two resident rows leave the text empty and
    // give a function as a third element, which puts off building the reply: the lambda does not
    // run while this table is being filled, so the expectation is not fixed before the session
    // exists. Some list replies end in two newlines and others in one, and the rows keep that
    // difference.
    const std::vector<GoldenRow> rows = {
        {"{\"cmd\":\"frame\",\"id\":1}", "{\"id\":1,\"ok\":true,\"frame\":<n>}\n"},
        {"frame", "{\"id\":0,\"ok\":true,\"frame\":<n>}\n"},
        // Fingerprints: a reset request only arms; a dump walks the held records oldest first.
        {"{\"cmd\":\"frame_fingerprint\",\"id\":2,\"reset_on_load\":1}", "{\"id\":2,\"ok\":true,\"armed\":1}\n"},
        {"{\"cmd\":\"frame_fingerprint\",\"id\":3,\"count\":2,\"frame_lo\":0}",
         "{\"id\":3,\"ok\":true,\"total\":<n>,\"available\":<n>,\"entries\":[" + two_fingerprints + "]}\n\n"},
        {"{\"cmd\":\"frame_fingerprint\",\"id\":60,\"frame_lo\":2,\"frame_hi\":3}",
         "{\"id\":60,\"ok\":true,\"total\":<n>,\"available\":<n>,\"entries\":[" + fingerprint_of(2) + "," +
             fingerprint_of(3) + "]}\n\n"},
        {"{\"cmd\":\"frame_fingerprint\",\"id\":4,\"frame_lo\":1000000}",
         "{\"id\":4,\"ok\":true,\"total\":<n>,\"available\":<n>,\"entries\":[]}\n\n"},
        // The read recorder: negatives disarm; an armed frame that never came holds nothing.
        {"{\"cmd\":\"record_frame\",\"id\":5,\"frame\":-5}",
         "{\"id\":5,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":<n>}\n"},
        {"{\"cmd\":\"record_frame\",\"id\":6,\"frame\":100000}",
         "{\"id\":6,\"ok\":true,\"armed_frame\":100000,\"cur_frame\":<n>}\n"},
        {"{\"cmd\":\"record_frame_dump\",\"id\":7,\"count\":0,\"offset\":-3}",
         "{\"id\":7,\"ok\":true,\"frame\":100000,\"total\":0,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n"},
        {"{\"cmd\":\"record_reads_dump\",\"id\":8,\"offset\":2}",
         "{\"id\":8,\"ok\":true,\"frame\":100000,\"total\":0,\"offset\":2,\"entries\":[]}\n\n"},
        {"{\"cmd\":\"get_registers\",\"id\":9}",
         "{\"id\":9,\"ok\":true,\"frame\":<n>,\"gpr\":[\"0x00000000\"" + [] {
             // Register 0 is hardwired to zero on MIPS, so it is spelled out as a literal before
             // this lambda, and the loop adds placeholders for registers 1 to 31. Together they
             // make the 32 entries of "gpr".
             std::string g;
             for (int i = 1; i < 32; ++i) g += ",\"0x<x>\"";
             return g;
         }() + "],\"hi\":\"0x<x>\",\"lo\":\"0x<x>\",\"cop0_sr\":\"0x<x>\",\"cop0_cause\":\"0x<x>\",\"cop0_epc\":\"0x<x>\","
               "\"i_stat\":\"0x<x>\",\"i_mask\":\"0x<x>\",\"pc\":\"0x<x>\"}\n"},
        // Memory: a quoted address is hexadecimal, a bare number decimal; len below 2 reads one
        // byte, above the RAM size exactly the RAM size.
        {"{\"cmd\":\"read_ram\",\"id\":10,\"addr\":\"80010000\"}",
         "{\"id\":10,\"ok\":true,\"addr\":\"0x80010000\",\"len\":1,\"hex\":\"<x>\"}\n"},
        {"{\"cmd\":\"read_ram\",\"id\":11,\"addr\":1024,\"len\":0}",
         "{\"id\":11,\"ok\":true,\"addr\":\"0x00000400\",\"len\":1,\"hex\":\"<x>\"}\n"},
        {"{\"cmd\":\"dump_ram\",\"id\":12,\"addr\":\"0x80000000\",\"len\":3000000}",
         "{\"id\":12,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2097152,\"hex\":\"<x>\"}\n"},
        {"{\"cmd\":\"read_ram\",\"id\":13,\"len\":4}", error_reply(13, "missing addr")},
        {"{\"cmd\":\"write_ram\",\"id\":14,\"val\":\"12\"}", error_reply(14, "missing addr")},
        {"{\"cmd\":\"write_ram\",\"id\":15,\"addr\":\"1F8003F0\"}", error_reply(15, "missing val")},
        {"{\"cmd\":\"write_ram\",\"id\":16,\"addr\":\"1F8003F0\",\"val\":\"1234\"}", "{\"id\":16,\"ok\":true}\n"},
        {"{\"cmd\":\"read_ram\",\"id\":17,\"addr\":\"1F8003F0\"}",
         "{\"id\":17,\"ok\":true,\"addr\":\"0x1F8003F0\",\"len\":1,\"hex\":\"34\"}\n"},
        // GPU and precision state.
        {"{\"cmd\":\"gpu_state\",\"id\":18}", golden_shape(18, GPU_STATE)},
        {"{\"cmd\":\"geom_correction\",\"id\":19}", golden_shape(19, GEOM_CORRECTION)},
        {"{\"cmd\":\"pgxp_store_ring\",\"id\":20}",
         error_reply(20, "pgxp store ring not allocated (engine never armed)")},
        {"{\"cmd\":\"pgxp\",\"id\":21,\"tolerance\": \"0.25\",\"cpu_mode\":1}", pgxp_reply(21, "1", "0.250")},
        {"{\"cmd\":\"pgxp\",\"id\":22,\"tolerance\":\"x\",\"cpu_mode\":0}", pgxp_reply(22, "0", "0.250")},
        {"{\"cmd\":\"pgxp_tri_ring\",\"id\":23,\"x0\":0,\"count\":99999}",
         "{\"id\":23,\"ok\":true,\"total\":0,\"count\":0,\"tris\":[]}\n"},
        {"{\"cmd\":\"pgxp_shadow\",\"id\":24,\"space\":\"gpr\",\"index\":32,\"count\":4}",
         "{\"id\":24,\"ok\":true,\"slots\":[" + shadow_slot(32) + "," + shadow_slot(33) + "]}\n"},
        {"{\"cmd\":\"pgxp_shadow\",\"id\":25,\"space\":\"gte\",\"index\":31,\"count\":0}",
         "{\"id\":25,\"ok\":true,\"slots\":[" + shadow_slot(31) + "]}\n"},
        {"{\"cmd\":\"pgxp_miss_ring\",\"id\":26,\"count\":-3}", "{\"id\":26,\"ok\":true,\"total\":0,\"entries\":[]}\n"},
        // Widescreen and presentation settings.
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":27}", error_reply(27, "missing address")},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":28,\"address\":\"80010000\"}",
         error_reply(28, "aspect-cone site not configured")},
        {"{\"cmd\":\"ws_margin\",\"id\":29,\"value\":-2}", error_reply(29, "missing value (>=0 to force, -1 to clear)")},
        {"{\"cmd\":\"ws_margin\",\"id\":30,\"value\":12}",
         "{\"id\":30,\"ok\":true,\"override\":12,\"x_margin\":12,\"activation_margin\":12,\"active\":0}\n"},
        {"{\"cmd\":\"ws_margin\",\"id\":31,\"value\":-1}",
         "{\"id\":31,\"ok\":true,\"override\":-1,\"x_margin\":0,\"activation_margin\":0,\"active\":0}\n"},
        {"{\"cmd\":\"ws_hud_mode\",\"id\":32}", error_reply(32, "missing tag_rects (0|1)")},
        {"{\"cmd\":\"ws_hud_mode\",\"id\":33,\"tag_rects\":1}", "{\"id\":33,\"ok\":true,\"tag_rects\":1}\n"},
        {"{\"cmd\":\"ws_hud_mode\",\"id\":34,\"tag_rects\":0}", "{\"id\":34,\"ok\":true,\"tag_rects\":0}\n"},
        {"{\"cmd\":\"ws_tag_stats\",\"id\":35}",
         "{\"id\":35,\"ok\":true,\"frame\":<n>,\"hud\":" + std::string(TAG_STATS) + ",\"background\":" + TAG_STATS +
             "}\n"},
        {"{\"cmd\":\"ws_aspect\",\"id\":36,\"num\":16}", error_reply(36, "need num>0 den>0 (4 3 = squash off)")},
        {"{\"cmd\":\"ws_aspect\",\"id\":37,\"num\":4,\"den\":3}", "{\"id\":37,\"ok\":true,\"num\":4,\"den\":3}\n"},
        {"{\"cmd\":\"ws_nw\",\"id\":38,\"on\":1}",
         "{\"id\":38,\"ok\":true,\"native_wide\":1,\"mode\":0,\"nw_extra\":0,\"projection_correction\":0,"
         "\"projection_vertices\":0,\"nclip_rescues\":0,\"oversize_triangles\":0}\n"},
        {"{\"cmd\":\"ws_nw\",\"id\":39,\"on\":0}",
         "{\"id\":39,\"ok\":true,\"native_wide\":0,\"mode\":0,\"nw_extra\":0,\"projection_correction\":0,"
         "\"projection_vertices\":0,\"nclip_rescues\":0,\"oversize_triangles\":0}\n"},
        {"{\"cmd\":\"display_aspect\",\"id\":40,\"num\":16,\"den\":9}",
         "{\"id\":40,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n"},
        {"{\"cmd\":\"display_aspect\",\"id\":41,\"num\":3,\"den\":4}",
         error_reply(41, "invalid display aspect (4:3 or wider, terms 1..99)")},
        {"{\"cmd\":\"display_aspect\",\"id\":42,\"num\":100,\"den\":9}",
         error_reply(42, "invalid display aspect (4:3 or wider, terms 1..99)")},
        {"{\"cmd\":\"display_aspect\",\"id\":43,\"num\":0,\"den\":0,\"adaptive\":1}",
         "{\"id\":43,\"ok\":true,\"num\":0,\"den\":0,\"adaptive\":1}\n"},
        // Headless: there is no window to resize.
        {"{\"cmd\":\"window_size\",\"id\":44,\"w\":640,\"h\":480}", error_reply(44, "need a window and 64<=w,h<=16384")},
        {"{\"cmd\":\"scanline\",\"id\":45,\"pct\":50}", "{\"id\":45,\"ok\":true,\"scanlines\":0,\"strength_pct\":50}\n"},
        {"{\"cmd\":\"scanline\",\"id\":46,\"on\":1,\"pct\":101}",
         "{\"id\":46,\"ok\":true,\"scanlines\":1,\"strength_pct\":50}\n"},
        {"{\"cmd\":\"scanline\",\"id\":47,\"on\":0}", "{\"id\":47,\"ok\":true,\"scanlines\":0,\"strength_pct\":50}\n"},
        {"{\"cmd\":\"debug_key\",\"id\":48,\"key\":3}",
         "{\"id\":48,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n"},
        {"{\"cmd\":\"debug_key\",\"id\":49,\"key\":50}", "{\"id\":49,\"ok\":false,\"state\":\"\"}\n"},
        // Not threaded (the software renderer): the ring and present thread report all zeros.
        {"{\"cmd\":\"render_thread\",\"id\":50}",
         "{\"id\":50,\"ok\":true,\"active\":0,\"held\":0,\"max_frames\":1,\"records\":0,\"bytes\":0,"
         "\"frames_produced\":0,\"frames_consumed\":0,\"presents\":0,\"presents_stale\":0,\"acquires\":0,"
         "\"releases\":0,\"oversize\":0,\"backpressure_waits\":0,\"backpressure_ms\":0.000,\"ring_full_waits\":0,"
         "\"ring_full_ms\":0.000,\"acquire_ms\":0.000,\"render_busy_ms\":0.000,\"render_idle_ms\":0.000,"
         "\"ring_high_water\":0,\"recent_acquires\":[],\"present_thread\":{\"active\":0,\"slots\":0,"
         "\"submits\":0,\"presents\":0,\"waits\":0,\"wait_ms\":0.000,\"swap_ms_avg\":0.000,"
         "\"swap_ms_max\":0.000,\"queued_high\":0}}\n"},
        // Frame generation off and never run: zeros, and a quaternion of all zeros reads 180 degrees.
        {"{\"cmd\":\"frame_gen\",\"id\":51}",
         "{\"id\":51,\"ok\":true,\"enabled\":0,\"active\":0,\"forced\":0,\"generated\":0,\"real\":0,\"flips\":0,\"dups\":0,"
         "\"flushed\":0,\"not_planned\":0,\"last_n\":0,\"slots\":0,\"flip_vblanks\":0,\"refresh_hz\":0.0,"
         "\"real_ms\":0.000,\"gen_ms\":0.000,\"gen_cpu_ms\":0.000,\"gen_gpu_ms\":0.000,\"swap_ms\":0.000,"
         "\"match_ms\":0.000,\"prims\":0,\"views\":0,\"pairs\":0,\"inliers\":0,\"src_triangles\":0,\"breaker_s\":0.00,"
         "\"trips\":0,\"last_trip\":\"\",\"held_s\":0.00,\"last_hold\":\"\",\"swaps\":0,\"gen_samples\":0,\"gen_cold\":0,"
         "\"gen_probes\":0,\"ignored_late\":0,\"ignored_bp\":0,\"real_cpu_ms\":0.000,\"real_gpu_ms\":0.000,"
         "\"ceiling\":<n>,\"trips_late\":0,\"trips_backed_up\":0,\"trips_behind\":0,\"place_camera\":0,"
         "\"place_object\":0,\"place_neighbour\":0,\"place_unchanged\":0,\"cam_angle_deg\":180.000,"
         "\"cam_shift\":0.0,\"clamped\":0,\"guessed\":0,\"verdict_ok\":0,\"rejected\":0,\"reject_why\":\"\","
         "\"noplan_why\":\"\",\"rp_ms\":[0.000,0.000,0.000],\"rp_zn\":0,\"reprojected\":0,\"reproject_fallback\":0,"
         "\"reproject\":0,\"np\":[0,0,0,0],\"end_ahead\":0,\"end_bp\":0,\"end_phase\":0}\n"},
        {"{\"cmd\":\"capture_mark\",\"id\":52,\"op\":\"freeze\"}", error_reply(52, "op must be status|mark|release")},
        {"{\"cmd\":\"capture_mark\",\"id\":53}",
         "{\"id\":53,\"ok\":true,\"frozen\":0,\"mark_frame\":0,\"count\":0,\"wide_path\":\"\",\"wide_ok\":0,"
         "\"display_ring\":[<n>,<n>],\"gp0_ring\":[0,0],\"frame\":<n>}\n"},
        // Mods, launch, resident cache and netplay.
        {"{\"cmd\":\"mod_counters\",\"id\":54}", "{\"id\":54,\"ok\":true,\"frame\":<n>,\"counters\":[],\"overflow\":0}\n"},
        {"{\"cmd\":\"host_launch_timings\",\"id\":55,\"count\":0}",
         "{\"id\":55,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,\"total\":0,"
         "\"overwritten\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"resident_status\",\"id\":56}", "", [] { return resident_status_reply(56); }},
        {"{\"cmd\":\"resident_events\",\"id\":57,\"count\":0}", error_reply(57, "count must be positive")},
        {"{\"cmd\":\"resident_events\",\"id\":58}", "", [] { return resident_events_reply(58); }},
        {"{\"cmd\":\"netplay_status\",\"id\":59}",
         "{\"id\":59,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_players\":0,"
         "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\",\"remote_lead\":0,\"desync\":0,"
         "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}\n"},
    };
    // The host_launch_timings row expects "total":0 and "overwritten":0, so timings noted earlier
    // in this process have to be dropped before the session begins.
    launch_timing_reset();
    // Row 60 asks for the fingerprints of frames 2 and 3 by number, so those frames must be over
    // by the time requests are sent. A start frame of 4 gives that; a lower one could leave the
    // list short.
    golden_check(rows, DebugSessionOptions{.start_frame = 4});
}

// The read recorder armed for frame 5 over the kernel words the ROM polls: the dump lists those
// reads by index, filters by kind and starts at the offset; none of them is an MMIO read.
TEST(DebugCommandsState, RecordedFrameReadsAreListedByIndexAndKind) {
    // The recorder's state outlives a test: the golden table above arms frame 100000 in it.
    // Clearing comes first so that the watch range and frame set next start from nothing.
    record_frame_reset();
    // The upper bound is exclusive, as the address checks at the end of the test show. 0x100 to
    // 0x130 spans 48 bytes, or twelve 32-bit words, the last one at 0x12C.
    record_frame_set_watch(0x100, 0x130);
    record_frame_set_frame(5);
    DebugSessionOptions options;
    // The recording belongs to frame 5, so the client starts at frame 10, when that frame is
    // finished and its reads no longer grow in number.
    options.start_frame = 10;
    // The replies are compared by position below, so the order of the requests matters. Kind 4
    // selects the entries printed as "ramr", and kind 3 matches none of the recorded reads.
    const std::vector<std::string> replies = debug_session_run(
        {
            "{\"cmd\":\"record_frame_dump\",\"id\":1,\"count\":2}",
            "{\"cmd\":\"record_frame_dump\",\"id\":2,\"count\":1,\"offset\":1,\"kind\":4}",
            "{\"cmd\":\"record_frame_dump\",\"id\":3,\"kind\":3}",
            "{\"cmd\":\"record_reads_dump\",\"id\":4}",
        },
        options);
    // How many reads the ROM makes in one frame is not a fixed number, so the expected total is
    // taken from the recorder itself. This must happen before the reset below, while the recording
    // is still there.
    const uint32_t total = record_frame_count();
    // Entries 0 and 1 are dereferenced next. ASSERT leaves the test at this point if there are
    // fewer than two, where EXPECT would carry on into the dereference.
    ASSERT_GE(total, 2u);
    // Copied by value because record_frame_entry returns a pointer to a record held by the
    // recorder, and the recorder is reset before the comparisons use these values.
    const ReadRecord first_record = *record_frame_entry(0), second_record = *record_frame_entry(1);
    const ReadRecord* first = &first_record;
    const ReadRecord* second = &second_record;
    // Disarms the recorder for whichever test runs next. It stands ahead of the checks below, so a
    // failing one does not leave frame 5 armed.
    record_frame_reset();
    // Stops the test before replies[0] to replies[3] are indexed if an answer is absent.
    ASSERT_EQ(replies.size(), 4u);
    // Renders a record the way the dump prints it. Address, value and cycle count come from the
    // record, while the kind, "pc" and "ra" are fixed text, so the test also demands that both of
    // those are zero for these reads.
    auto entry = [](int i, const ReadRecord* r) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "{\"i\":%d,\"kind\":\"ramr\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x00000000\","
                      "\"ra\":\"0x00000000\",\"cyc\":%llu}",
                      i, r->addr, r->val, (unsigned long long)r->cyc);
        return std::string(text);
    };
    // The part shared by the first three replies, starting after the id. "total" counts the whole
    // recording: it stays the same when an offset skips entries or a kind filter removes them.
    const std::string head = ",\"ok\":true,\"frame\":5,\"total\":" + std::to_string(total) + ",\"overflow\":0,";
    EXPECT_EQ(replies[0], "{\"id\":1" + head + "\"offset\":0,\"entries\":[" + entry(0, first) + "," +
                              entry(1, second) + "]}\n\n");
    // With offset 1 the entry listed first still carries "i":1. The index is the position in the
    // recording, not in the reply, so a client can page through by adding to the offset.
    EXPECT_EQ(replies[1], "{\"id\":2" + head + "\"offset\":1,\"entries\":[" + entry(1, second) + "]}\n\n");
    // A filter that matches nothing is not an error: the reply has an empty list and the unchanged
    // total.
    EXPECT_EQ(replies[2], "{\"id\":3" + head + "\"offset\":0,\"entries\":[]}\n\n");
    // This command's reply has no "overflow" field, so the shared head does not fit and the text
    // is written out. Its list is empty although its total equals that of the other dump.
    EXPECT_EQ(replies[3], "{\"id\":4,\"ok\":true,\"frame\":5,\"total\":" + std::to_string(total) +
                              ",\"offset\":0,\"entries\":[]}\n\n");
    // The replies above were compared with these same records, so a wrong address would match on
    // both sides. This loop ties the addresses to the range that was set, and since a value such
    // as 0x80000100 would exceed the limit, it also requires addresses without segment bits.
    for (const ReadRecord* r : {first, second}) {
        EXPECT_GE(r->addr, 0x100u);   // inside the watched kernel words
        EXPECT_LT(r->addr, 0x130u);
    }
}

}  // namespace
