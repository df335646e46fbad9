// The widescreen and rendering debug commands over a real client while the demo ROM runs: a
// golden table on the software renderer with the edge cases, then the OpenGL renderer on
// llvmpipe with every frame presented (read-backs against the CPU image, one log record per
// present, the setters' clamps), and the GPU census written to a client's file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frontend/frame_present.h"
#include "common/temp_dir.h"
#include "debug_session_testlib.h"
#include "runtime/trace/client_path.h"
#include "runtime/trace/gpu_timeline.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_diag.h"
#include "render/gl/gl_direct_ops.h"
#include "render/placeholders/openxr_surface.h"
#include "render/present/present.h"
#include "render/present/present_log.h"
#include "render/gl/renderer_options.h"
#include "render/gl_testlib.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/gte_rtps.h"
#include "runtime/gte/nclip.h"

namespace {

// Returns the opening that every expected reply shares and stops right after the ok key, so the
// caller must append true or false itself. For id 7 the result is {"id":7,"ok": with nothing
// behind the colon.
std::string id_head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":"; }
// Builds a whole failure reply, closing brace and newline included. The text goes in as it is,
// without JSON escaping, so it must hold no quote or backslash.
std::string error_reply(int id, const std::string& text) {
    return id_head(id) + "false,\"error\":\"" + text + "\"}\n";
}

// Joins n copies with commas between them and none at either end: n = 3 gives item,item,item. An n
// of zero or less gives an empty string. The mem_words row uses it to spell out 256 words.
std::string repeat(const std::string& item, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out;
}

// Everything in the status reply after the stage field, all at zero or empty. It already ends with
// the closing brace and newline, so xr_status must put it last and add nothing behind it.
const char* const XR_STATUS_TAIL =
    "\"runtime\":\"\",\"last_failure\":\"\",\"last_failure_result\":0,\"view_flags\":0,\"waits\":0,\"submitted\":0,"
    "\"empty\":0,\"failures\":0,\"predicted_time\":0,\"ipd_m\":0.000000,\"units_per_meter\":0.000000,\"gl_version\":0,"
    "\"min_gl_version\":0,\"max_gl_version\":0,\"swapchain_format\":0,\"submitted_layer\":0,\"quad_submitted\":0,"
    "\"submitted_source\":0,\"native_submitted\":0,\"submitted_native_frame\":0,\"quad_distance_m\":0.000000,"
    "\"quad_width_m\":0.000000,\"quad_height_m\":0.000000,\"losses\":0}\n";

// Only the id and the stage vary. The table expects this same record from openxr_stats and from an
// openxr_control request that succeeds, so a field added to the status changes both kinds of row.
std::string xr_status(int id, const std::string& stage) {
    return id_head(id) + "true,\"compiled\":0,\"enabled\":0,\"initialized\":0,\"running\":0,\"state\":0,\"tracking\":0,"
                         "\"frame_open\":0,\"result\":0,\"stage\":\"" + stage + "\"," + XR_STATUS_TAIL;
}

// Only the id and the sequence vary. The table expects sequence 0 before the three openxr_control
// requests and 3 after them, the refused one included. An age_ms of 4294967295 is the largest
// unsigned 32-bit value, expected here while no pose is active. The pose array is two by two, and
// all four entries are the same inactive pose.
std::string xr_hands(int id, int sequence) {
    const std::string z3 = "[0.000000000,0.000000000,0.000000000]", z4 = "[0.000000000,0.000000000,0.000000000,0.000000000]";
    const std::string pose = "{\"active\":0,\"flags\":0,\"position_m\":" + z3 + ",\"orientation_xyzw\":" + z4 + "}";
    return id_head(id) + "true,\"sequence\":" + std::to_string(sequence) +
           ",\"synthetic\":0,\"focused\":0,\"origin_valid\":0,\"predicted_time\":0,\"age_ms\":4294967295,"
           "\"origin_position_m\":" + z3 + ",\"origin_orientation_xyzw\":" + z4 + ",\"pose\":[[" + pose + "," + pose +
           "],[" + pose + "," + pose + "]]}\n";
}

// A printf-style shape, not a finished reply. The id and the span_fail numbers stay as
// conversions, and every other field is pinned to its literal value. It has no closing newline,
// unlike the literal replies in the table, and is passed through golden_shape before it is
// compared.
const char* const RENDER_PASS_STATS =
    "{\"id\":%d,\"ok\":true,\"plans\":0,\"planned\":0,\"wanted\":0,\"refused\":0,\"passes\":0,\"aborted\":0,"
    "\"discarded\":0,\"watchdog\":0,\"vram_leaks\":0,\"nesting_repairs\":0,\"device_reads\":0,"
    "\"last_device_read\":\"0x00000000\",\"last_device_read_width\":0,\"verify_checks\":0,\"verify_mismatch\":0,"
    "\"dropped\":{\"spu\":0,\"cd\":0,\"timer\":0,\"dma\":0,\"gpu\":0,\"other\":0},\"last_pass_ms\":0.000,"
    "\"avg_pass_ms\":0.000,\"avg_begin_ms\":0.000,\"avg_guest_ms\":0.000,\"avg_end_ms\":0.000,\"avg_restore_ms\":0.000,"
    "\"guest_cycles_last\":0,\"disabled\":0,\"promotions\":0,\"pass_presents\":0,\"blended_presents\":0,\"expired\":0,"
    "\"late_presents\":0,\"unmatched_flips\":0,\"early_presents\":0,\"cost_us\":0,\"cost_rewarms\":0,"
    "\"frame_images\":0,\"journaled\":0,\"image_textures\":0,\"image_bytes\":0,\"status\":1,\"backups_reused\":0,"
    "\"pass_attempts\":0,\"argument_refused\":0,\"status_refused\":0,\"begin_refused\":0,\"checkpoint_refused\":0,"
    "\"spans\":0,\"span_failures\":0,\"local_views\":0,\"local_attempts\":0,\"local_status\":4,\"admission\":{"
    "\"plans\":0,\"frame\":0,\"zero_credit_refusals\":0,\"idle_ms\":0.000,\"present_ms\":0.000,\"prior_pass_ms\":0.000,"
    "\"present_reserve_ms\":0.000,\"spare_ms\":0.000,\"frame_ms\":0.000,\"cost_ms\":0.000,\"budget_ms\":0.000,"
    "\"wanted\":0,\"planned\":0},\"last_failure\":null,\"last_abort_detail\":\"\",\"span_fail\":{\"reason\":"
    "\"0x%08X\",\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\","
    "\"insns\":%llu}}";

// No pair ran; stereo passes are not available without the GL VRAM path (status 1).
const char* const STEREO_STATS_NONE =
    "{\"id\":%d,\"ok\":true,\"attempts\":0,\"pairs\":0,\"refused\":0,\"failed\":0,\"shed\":0,\"status\":1,"
    "\"last_pair_id\":0,\"last_guest_cycle\":0,\"eye_cycles\":[0,0],\"eye_hashes\":[\"0000000000000000\","
    "\"0000000000000000\"],\"eye_view\":[[0,0,0],[0,0,0]],\"last_eye\":-1,\"last_failure\":\"\","
    "\"last_failed_attempt\":0,\"last_failed_eye\":0,\"last_failed_reason\":\"\",\"retained_pair_id\":0,"
    "\"last_pair_ms\":0.000,\"avg_pair_ms\":0.000,\"published\":{\"valid\":0,\"pair_id\":0,\"guest_cycle\":0,"
    "\"width\":0,\"height\":0,\"staged_mask\":0,\"mode\":0,\"presents\":0},\"captures\":[]}";

// The requests share one session, so row order matters: many rows expect what an earlier row
// stored. Row 6 sets the margin to 12, and row 7, which sends text instead of a number, still
// expects 12. Moving or removing a row can therefore change the expected reply of later ones.
TEST(DebugCommandsRender, GoldenRepliesHoldTheEdgeCases) {
    ScopedTempDir dir;
    // The working directory belongs to the whole process, so it is saved here and put back after
    // the session; otherwise later tests would run inside this test's directory.
    const std::filesystem::path old_dir = std::filesystem::current_path();
    // Relative paths in the dump requests resolve here, which lets the check at the end see
    // whether anything was written.
    std::filesystem::current_path(dir.path());
    DebugSessionOptions options;
    options.start_frame = 6;
    // Clears the records that live outside the session, then plants the known values that the
    // nclip_stats and ws_dome_probe rows expect. The resets must come first, or they would wipe
    // the planted values.
    options.after_power_on = [] {
        openxr_reset();
        // The GL drawing records, the present rings and the GPU timeline start empty, whatever an earlier test drew.
        gl_drawing_reset();
        frame_present_reset();
        present_log_reset();
        gpu_timeline_reset();
        // Two widened NCLIP decisions at one patch site, neither with an exact result.
        nclip_stats_reset();
        // Both calls name the same site, so the nclip_stats row expects a single entry with a
        // count of 2, not two entries.
        nclip_sign_at_site(5, 0x80012345);
        nclip_sign_at_site(-3, 0x80012345);
        // Dome probe hits of three callers, two with equal counts (table order among them).
        GteDomeProbeEntry* probe = g_gte_perspective.probe;
        // The slots have gaps on purpose: the reply lists three callers, so unused slots must be
        // left out. Count 5 in slot 9 comes first, then slot 3 before slot 20, because both of
        // those hold 2 and ties follow slot order.
        probe[3] = {0x80010000, 2, 700};
        probe[9] = {0x80020000, 5, 900};
        probe[20] = {0x80030000, 2, 800};
    };
    // The only conversion is the eye number. Each eye object ends in its own newline, so the
    // openxr_views reply spans several lines and its row places the comma after that newline.
    const std::string zero_eye =
        "{\"eye\":%d,\"position_m\":[0.000000,0.000000,0.000000],\"orientation_xyzw\":[0.000000,0.000000,0.000000,"
        "0.000000],\"fov_lrud\":[0.000000,0.000000,0.000000,0.000000],\"rotation_q12\":[0,0,0,0,0,0,0,0,0],"
        "\"translation\":[0,0,0],\"projection_q16\":[0,0,0,0]}\n";
    // The filled text is under 300 characters, so 512 bytes hold it whole; a cut string would make
    // the openxr_views row fail.
    char eye0[512], eye1[512];
    std::snprintf(eye0, sizeof eye0, zero_eye.c_str(), 0);
    std::snprintf(eye1, sizeof eye1, zero_eye.c_str(), 1);
    // Each row pairs a request with its expected reply. Placeholders such as <n>, <x> and <*>
    // cover the parts that are not pinned. Several rows check limits: a vram_peek of w 0 and h 500
    // becomes 1 by 128 pixels, hence 128 * 4 hex digits; a mem_words count of 0 gives one word and
    // 1000 gives 256; aniso 99 becomes 16 and 0 becomes 1. A bloom strength of 3 with threshold 0
    // leaves the earlier 1.5 and 0.25 in place. An empty expected string means that no reply is
    // expected.
    const std::vector<GoldenRow> rows = {
        {"{\"cmd\":\"ws_backdrop_ring\",\"id\":1}", id_head(1) + "true,\"seq\":<n>,\"n\":<n>,\"ents\":[<*>]}\n"},
        {"{\"cmd\":\"ws_ui_groups\",\"id\":2}", id_head(2) + "true,\"active\":<n>,\"squash\":<*>,\"items\":[<*>]}\n"},
        // The keep value changes nothing; each mode has its name.
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":3,\"m\":-123456789}",
         id_head(3) + "true,\"margin\":0,\"mode\":\"off\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":4,\"m\":-2}", id_head(4) + "true,\"margin\":-2,\"mode\":\"adaptive\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":5,\"m\":-7}", id_head(5) + "true,\"margin\":-7,\"mode\":\"whole-row\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":6,\"m\":12}", id_head(6) + "true,\"margin\":12,\"mode\":\"widen-cols\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":7,\"m\":\"x\"}",
         id_head(7) + "true,\"margin\":12,\"mode\":\"widen-cols\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":8,\"m\":0}", id_head(8) + "true,\"margin\":0,\"mode\":\"off\"}\n"},
        {"{\"cmd\":\"ws_backdrop_stretch\",\"id\":9,\"on\":0,\"pct\":120,\"thresh\":3,\"mode\":2}",
         id_head(9) + "true,\"on\":0,\"pct\":120,\"thresh\":3,\"mode\":2,\"dbg\":{\"applied\":0,\"prims\":0,"
                      "\"wide_cur\":0,<*>}}\n"},
        // A debug mode switches the stretch on in mode 1; addresses lose their segment bits.
        {"{\"cmd\":\"ws_dbg_stretch\",\"id\":10,\"mode\":1,\"lo\":\"80010000\",\"hi\":\"0xA0020000\",\"clut\":\"7FFF1\"}",
         id_head(10) + "true,\"mode\":1,\"on\":1,\"pct\":120,\"lo\":\"00010000\",\"hi\":\"00020000\",\"clut\":\"fff1\","
                       "\"matched\":<n>,\"matched_tagged\":<n>,\"applied\":0}\n"},
        {"{\"cmd\":\"ws_backdrop_stretch\",\"id\":11,\"pct\":0,\"thresh\":0,\"mode\":0}",
         id_head(11) + "true,\"on\":1,\"pct\":0,\"thresh\":0,\"mode\":0,\"dbg\":{<*>,\"bd_lo\":\"00010000\","
                       "\"bd_hi\":\"00020000\",<*>}}\n"},
        {"{\"cmd\":\"ws_dbg_stretch\",\"id\":12,\"mode\":0,\"lo\":\"0\",\"hi\":\"0\",\"clut\":\"0\"}",
         id_head(12) + "true,\"mode\":0,\"on\":1,\"pct\":0,\"lo\":\"00000000\",\"hi\":\"00000000\",\"clut\":\"0000\","
                       "<*>}\n"},
        {"{\"cmd\":\"ws_far_threshold\",\"id\":13,\"t\":500}",
         id_head(13) + "true,\"threshold\":500,\"sz_min\":<n>,\"sz_max\":<n>,\"sz_n\":<n>,\"sz_far\":<n>}\n"},
        {"{\"cmd\":\"ws_far_threshold\",\"id\":14}",
         id_head(14) + "true,\"threshold\":500,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n"},
        {"{\"cmd\":\"ws_dome\",\"id\":15}", id_head(15) + "true,\"on\":1,\"num\":16,\"den\":9}\n"},
        // 4:3 is not wider than 4:3: the ratio becomes 1:1, the reply still echoes the request.
        {"{\"cmd\":\"ws_dome\",\"id\":16,\"on\":5,\"num\":4,\"den\":3}", id_head(16) + "true,\"on\":1,\"num\":4,\"den\":3}\n"},
        // Largest count first; equal counts keep table order. Switching the probe on clears it.
        {"{\"cmd\":\"ws_dome_probe\",\"id\":17}",
         id_head(17) + "true,\"n\":3,\"funcs\":[{\"ra\":\"0x80020000\",\"n\":5,\"max_sz\":900},{\"ra\":"
                       "\"0x80010000\",\"n\":2,\"max_sz\":700},{\"ra\":\"0x80030000\",\"n\":2,\"max_sz\":800}]}\n"},
        {"{\"cmd\":\"ws_dome_probe\",\"id\":17,\"on\":1,\"thr\":100}", id_head(17) + "true,\"n\":0,\"funcs\":[]}\n"},
        {"{\"cmd\":\"ws_census\",\"id\":18}", error_reply(18, "missing start/end (or action on|off)")},
        {"{\"cmd\":\"vekz_freshfix\",\"id\":19,\"on\":0}",
         id_head(19) + "true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n"},
        {"{\"cmd\":\"vekz_freshfix\",\"id\":20,\"on\":1,\"validate\":1}",
         id_head(20) + "true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":<n>,\"validate_bad\":<n>}\n"},
        // The reply shows the state before the request changes it: the site, then the flag.
        {"{\"cmd\":\"nclip_stats\",\"id\":21,\"exact\":0,\"reset\":1}",
         id_head(21) + "true,\"enabled\":0,\"exact\":1,\"hits\":<n>,\"fallbacks\":<n>,\"disagreements\":<n>,"
                       "\"funcs\":[],\"sites\":[[\"0x80012345\",2,0,2,<n>]]}\n"},
        {"{\"cmd\":\"nclip_stats\",\"id\":22,\"exact\":1}",
         id_head(22) + "true,\"enabled\":0,\"exact\":0,\"hits\":<n>,\"fallbacks\":<n>,\"disagreements\":<n>,"
                       "\"funcs\":[],\"sites\":[]}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":23}", error_reply(23, "missing addr")},
        {"{\"cmd\":\"mem_words\",\"id\":24,\"addr\":\"80000100\",\"count\":0}",
         id_head(24) + "true,\"addr\":\"0x80000100\",\"words\":[\"0x<x>\"]}\n"},
        {"{\"cmd\":\"mem_words\",\"id\":25,\"addr\":\"0x1F800000\",\"count\":1000}",
         id_head(25) + "true,\"addr\":\"0x1F800000\",\"words\":[" + repeat("\"0x<x>\"", 256) + "]}\n"},
        {"{\"cmd\":\"vram_peek\",\"id\":26,\"x\":4,\"y\":600,\"w\":0,\"h\":500}",
         id_head(26) + "true,\"x\":4,\"y\":600,\"w\":1,\"h\":128,\"hex\":\"" + std::string(128 * 4, '0') + "\"}\n"},
        {"{\"cmd\":\"gl_coh_ring\",\"id\":27}", id_head(27) + "true,\"total\":0,\"events\":[]}\n"},
        {"{\"cmd\":\"gl_present_ring\",\"id\":28}", id_head(28) + "true,\"total\":0,\"now_ms\":<n>,\"events\":[]}\n"},
        {"{\"cmd\":\"present_ring\",\"id\":29,\"n\":0}", id_head(29) + "true,\"total\":0,\"events\":[]}\n"},
        {"{\"cmd\":\"gpu_timeline\",\"id\":30,\"from\":10,\"to\":5}", error_reply(30, "to < from")},
        {"{\"cmd\":\"gpu_timeline\",\"id\":31,\"from\":-4,\"to\":1}",
         id_head(31) + "true,\"total\":<n>,\"frames\":[0,<n>],\"events\":[[0,<n>,0,\"<*>\",<n>,<n>]<*>],"
                       "\"truncated\":false}\n"},
        {"{\"cmd\":\"frame_perf\",\"id\":32}",
         error_reply(32, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)")},
        {"{\"cmd\":\"batch_sites\",\"id\":33}", id_head(33) + "true,\"tex\":[],\"flat\":[]}\n"},
        {"{\"cmd\":\"post_aa\",\"id\":34,\"mode\":2}", id_head(34) + "true,\"mode\":2,\"passes\":0,\"gpu_us\":0.0}\n"},
        {"{\"cmd\":\"post_aa\",\"id\":35,\"mode\":3}", id_head(35) + "true,\"mode\":0,\"passes\":0,\"gpu_us\":0.0}\n"},
        {"{\"cmd\":\"fmv_chroma\",\"id\":36,\"on\":1}", id_head(36) + "true,\"on\":1,\"frames\":0}\n"},
        {"{\"cmd\":\"fmv_chroma\",\"id\":37,\"on\":0}", id_head(37) + "true,\"on\":0,\"frames\":0}\n"},
        {"{\"cmd\":\"texture_lod\",\"id\":38,\"aniso\":99}", id_head(38) + "true,\"mode\":0,\"aniso\":16}\n"},
        {"{\"cmd\":\"texture_lod\",\"id\":39,\"mode\":7}", id_head(39) + "true,\"mode\":1,\"aniso\":16}\n"},
        {"{\"cmd\":\"texture_lod\",\"id\":40,\"mode\":0,\"aniso\":0}", id_head(40) + "true,\"mode\":0,\"aniso\":1}\n"},
        {"{\"cmd\":\"accurate_blending\",\"id\":41,\"on\":0}", id_head(41) + "true,\"on\":0}\n"},
        {"{\"cmd\":\"accurate_blending\",\"id\":42,\"on\":1}", id_head(42) + "true,\"on\":1}\n"},
        {"{\"cmd\":\"texture_filter\",\"id\":43}", id_head(43) + "true,\"mode\":<n>}\n"},
        {"{\"cmd\":\"bloom\",\"id\":44,\"strength\":1.5,\"threshold\":0.25}",
         id_head(44) + "true,\"strength\":1.500,\"threshold\":0.250,\"passes\":0,\"timed\":0,\"us_mean\":0.0,"
                       "\"gen_timed\":0,\"gen_us_mean\":0.0,\"reused\":0}\n"},
        {"{\"cmd\":\"bloom\",\"id\":45,\"strength\":3, \"threshold\":0}",
         id_head(45) + "true,\"strength\":1.500,\"threshold\":0.250,<*>}\n"},
        {"{\"cmd\":\"bloom\",\"id\":46,\"strength\":0}", id_head(46) + "true,\"strength\":0.000,<*>}\n"},
        {"{\"cmd\":\"dithering\",\"id\":47,\"mode\":2}", id_head(47) + "true,\"mode\":2}\n"},
        {"{\"cmd\":\"dithering\",\"id\":48,\"mode\":3}", id_head(48) + "true,\"mode\":0}\n"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":49,\"mode\":3}", id_head(49) + "true,\"mode\":3}\n"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":50,\"mode\":7}", id_head(50) + "true,\"mode\":0}\n"},
        {"{\"cmd\":\"gl_wide_fast\",\"id\":51,\"on\":5}", id_head(51) + "true,\"on\":1}\n"},
        {"{\"cmd\":\"gl_texwin_batch\",\"id\":52,\"on\":1}", id_head(52) + "true,\"on\":1}\n"},
        {"{\"cmd\":\"gl_texwin_batch\",\"id\":53,\"on\":0}", id_head(53) + "true,\"on\":0}\n"},
        // Interpolation off: the real records, with the source's flip interval at its default of 1.
        {"{\"cmd\":\"gl_interp\",\"id\":54}",
         id_head(54) + "true,\"enabled\":0,\"suspended\":0,\"history\":0,\"host_hz\":0.000,\"target_hz\":0.000,"
                       "\"swaps\":0,\"source\":\"vblank\",\"flip_period\":1,\"captures\":0,\"duplicates\":0}\n"},
        {"{\"cmd\":\"gl_fbo_peek\",\"id\":55}", error_reply(55, "GL pipeline inactive or rect out of range")},
        {"{\"cmd\":\"gl_vram_diff\",\"id\":56}", error_reply(56, "GL pipeline inactive")},
        {"{\"cmd\":\"synth_recurse\",\"id\":57}", ""},
        {"{\"cmd\":\"render_pass_stats\",\"id\":58}", golden_shape(58, RENDER_PASS_STATS)},
        {"{\"cmd\":\"render_pass_dump\",\"id\":59,\"count\":2}", error_reply(59, "missing path")},
        {"{\"cmd\":\"render_pass_dump\",\"id\":60,\"path\":\"/tmp/passes\"}", error_reply(60, DEBUG_CLIENT_PATH_ERROR)},
        {"{\"cmd\":\"render_pass_dump\",\"id\":61,\"path\":\"a/../../passes\"}",
         error_reply(61, DEBUG_CLIENT_PATH_ERROR)},
        {"{\"cmd\":\"render_pass_dump\",\"id\":62,\"path\":\"passes/p\",\"count\":-3}",
         id_head(62) + "true,\"count\":-3}\n"},
        {"{\"cmd\":\"render_pass_refuse\",\"id\":63}", id_head(63) + "true,\"on\":1,\"status\":1}\n"},
        {"{\"cmd\":\"render_pass_refuse\",\"id\":64,\"on\":0}", id_head(64) + "true,\"on\":0,\"status\":1}\n"},
        {"{\"cmd\":\"stereo_stats\",\"id\":65}", golden_shape(65, STEREO_STATS_NONE)},
        {"{\"cmd\":\"stereo_dump\",\"id\":66,\"count\":0}", error_reply(66, "missing path")},
        {"{\"cmd\":\"stereo_dump\",\"id\":67,\"count\":0,\"path\":\"st\"}", error_reply(67, "count must be 1..100")},
        {"{\"cmd\":\"stereo_dump\",\"id\":68,\"count\":101,\"path\":\"st\"}", error_reply(68, "count must be 1..100")},
        {"{\"cmd\":\"stereo_dump\",\"id\":69,\"path\":\"../st\"}", error_reply(69, DEBUG_CLIENT_PATH_ERROR)},
        {"{\"cmd\":\"stereo_dump\",\"id\":70,\"count\":100,\"path\":\"st\"}", id_head(70) + "true,\"count\":100}\n"},
        {"{\"cmd\":\"openxr_stats\",\"id\":71}", xr_status(71, "not_compiled")},
        {"{\"cmd\":\"openxr_hands\",\"id\":72}", xr_hands(72, 0)},
        // Switching the surface on is always refused, but the request still resets the records.
        {"{\"cmd\":\"openxr_control\",\"id\":73,\"enable\":1}",
         error_reply(73, "OpenXR enable refused (not compiled or rendering)")},
        {"{\"cmd\":\"openxr_stats\",\"id\":74}", xr_status(74, "not_compiled")},
        {"{\"cmd\":\"openxr_control\",\"id\":75,\"enable\":0}", xr_status(75, "not_compiled")},
        {"{\"cmd\":\"openxr_control\",\"id\":76,\"recenter\":1}", xr_status(76, "not_compiled")},
        {"{\"cmd\":\"openxr_hands\",\"id\":77}", xr_hands(77, 3)},
        {"{\"cmd\":\"openxr_input\",\"id\":78}",
         id_head(78) + "true,\"sequence\":0,\"synthetic\":0,\"focused\":0,\"active\":[0,0],\"stick\":[[0.000000,"
                       "0.000000],[0.000000,0.000000]],\"trigger\":[0.000000,0.000000],\"squeeze\":[0.000000,0.000000],"
                       "\"trigger_active\":[0,0],\"squeeze_active\":[0,0],\"buttons\":[0,0],\"buttons_active\":[0,0],"
                       "\"p1_source\":0}\n"},
        {"{\"cmd\":\"openxr_views\",\"id\":79}",
         id_head(79) + "true,\"predicted_time\":0,\"submitted_pair_id\":0,\"submitted_guest_cycle\":0,"
                       "\"submitted_predicted_time\":0,\"eyes\":[\n" + eye0 + "," + eye1 + "]}\n"},
    };
    // Called while the temporary directory is current and before the session starts. The rows then
    // expect passes/p and st to be accepted, and /tmp/passes, a/../../passes and ../st to be
    // refused.
    debug_client_path_set_base_here();
    golden_check(rows, options);
    // Leaves the temporary directory before dir goes out of scope and before the checks below.
    std::filesystem::current_path(old_dir);
    // Reads the stored ratio directly, because the ws_dome reply only echoes the requested 4 and 3
    // and cannot show what was kept.
    EXPECT_EQ(g_gte_perspective.dome_num, 1u) << "a ratio not wider than 4:3 is stored as 1:1";
    EXPECT_EQ(g_gte_perspective.dome_den, 1u);
    // Rows 62 and 70 have their paths accepted, so this proves that an accepted request alone
    // creates neither a file nor the passes folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "arming dumps writes nothing";
    // The openxr_control rows moved the hands sequence on to 3, and other rows changed renderer
    // settings. Both outlive the session, so they are reset for the tests that follow.
    openxr_reset();
    gl_options_reset();
}

// An empty GPU timeline: zero totals, frames [0,0], nothing truncated.
TEST(DebugCommandsRender, AnEmptyTimelineAnswersZeros) {
    DebugSessionOptions options;
    // The demo still runs during this session, so clearing the timeline is not enough: recording
    // is also paused, which keeps the total at zero until the requests arrive.
    options.after_power_on = [] {
        gpu_timeline_reset();
        gpu_timeline_set_paused(1);
    };
    const std::vector<std::string> replies =
        debug_session_run({"{\"cmd\":\"gpu_timeline\",\"id\":1}", "{\"cmd\":\"gpu_timeline\",\"id\":2,\"to\":3}"},
                          options);
    // The pause outlives the session. It is lifted before the first ASSERT, because a failed
    // ASSERT leaves the test at once and would keep the timeline paused for later tests.
    gpu_timeline_set_paused(0);
    // Guards the indexing below: with fewer replies, replies[1] would read past the end.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], "{\"id\":1,\"ok\":true,\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}\n");
    // The second request asks for frames up to 3, yet the reply still shows [0,0]: with no events
    // the range does not follow the request.
    EXPECT_EQ(replies[1], "{\"id\":2,\"ok\":true,\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}\n");
}

// ws_census: a client path outside the diagnostics folder is refused and nothing is written; a
// plain one receives the header and every recorded primitive of the frames asked for.
TEST(DebugCommandsRender, CensusWritesItsCsvOnlyInsideTheDiagnosticsFolder) {
    ScopedTempDir dir;
    const std::filesystem::path old_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The sixth request writes to sub/two.csv, so its folder is made beforehand.
    std::filesystem::create_directory("sub");
    // Filled by the on_paused hook and read after the session. It is the one row count that all
    // the seq values are compared with.
    uint64_t rows_before = 0;
    DebugSessionOptions options;
    options.start_frame = 8;
    // The requests are answered while the session is paused, so no primitive is recorded between
    // the sample in on_paused and the replies. Without the pause the seq values could differ from
    // one reply to the next.
    options.pause_at_start = true;
    options.on_paused = [&] { rows_before = gpu_census_rows(); };
    // Puts the census back to its power-on state, so rows left by an earlier test are not counted
    // here.
    options.after_power_on = [] { gpu_diag_reset(); };
    // The id of each request is its index in replies plus one. The first request comes before any
    // switching on, the third and fourth carry refused paths, and the last switches the census off
    // only after every dump is done.
    const std::vector<std::string> replies = debug_session_run(
        {
            "{\"cmd\":\"ws_census\",\"id\":1,\"start\":0,\"end\":100,\"out\":\"first.csv\"}",
            "{\"cmd\":\"ws_census\",\"id\":2,\"action\":\"on\"}",
            "{\"cmd\":\"ws_census\",\"id\":3,\"start\":0,\"end\":100,\"out\":\"../x.csv\"}",
            "{\"cmd\":\"ws_census\",\"id\":4,\"start\":0,\"end\":100,\"out\":\"/tmp/x.csv\"}",
            "{\"cmd\":\"ws_census\",\"id\":5,\"start\":0,\"end\":100,\"out\":\"census.csv\"}",
            "{\"cmd\":\"ws_census\",\"id\":6,\"start\":3,\"end\":4,\"out\":\"sub\\\\two.csv\"}",
            "{\"cmd\":\"ws_census\",\"id\":7,\"action\":\"off\"}",
        },
        options);
    // Restored before the first ASSERT, which would otherwise leave the process in the temporary
    // directory when it fails. The file checks below therefore build their paths from dir.
    std::filesystem::current_path(old_dir);
    ASSERT_EQ(replies.size(), 7u);
    // With no rows, the comparisons of rows and seq below would hold for zero and prove little.
    EXPECT_GT(rows_before, 0u) << "the census is on from power-on and the demo draws";
    // The census is on from power-on, so its ring exists before the client switches it on.
    const std::string seq = std::to_string(rows_before);
    // rows counts what this dump wrote and seq what the census has recorded in all. They are equal
    // here because the requested range covers every frame so far.
    EXPECT_EQ(replies[0], "{\"id\":1,\"ok\":true,\"rows\":" + seq + ",\"path\":\"first.csv\",\"seq\":" + seq + "}\n");
    EXPECT_EQ(replies[1], "{\"id\":2,\"ok\":true,\"on\":1,\"seq\":" + seq + "}\n");
    EXPECT_EQ(replies[2], error_reply(3, DEBUG_CLIENT_PATH_ERROR));
    EXPECT_EQ(replies[3], error_reply(4, DEBUG_CLIENT_PATH_ERROR));
    // A relative ../x.csv would land in the parent of the temporary directory, so that is where
    // its absence is checked.
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "x.csv"));
    // Switching off keeps the count: seq is the same as before, not zero.
    EXPECT_EQ(replies[6], "{\"id\":7,\"ok\":true,\"on\":0,\"seq\":" + seq + "}\n");

    // One successful dump to check. reply is the index in replies, so its id is one higher; file
    // is the path on disk and echoed the text expected in the reply. first and last bound the
    // frames, and both ends are included.
    struct Dump {
        int reply;
        std::string file, echoed;
        uint32_t first, last;
    };
    // Fields are taken verbatim: the request's sub\\two.csv names sub/two.csv (a backslash also
    // separates), and the echo escapes both backslashes.
    const Dump dumps[] = {{4, "census.csv", "census.csv", 0, 100},
                          {5, "sub/two.csv", "sub\\\\\\\\two.csv", 3, 4}};
    for (const Dump& d : dumps) {
        std::ifstream in(dir / d.file);
        ASSERT_TRUE(in.good()) << d.file;
        std::string line;
        // Takes the header off first, so that the loop below counts data rows only.
        std::getline(in, line);
        EXPECT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
        int data_lines = 0;
        while (std::getline(in, line)) {
            // The frame number is the first column, and stoul stops at the comma after it: a line
            // that starts with 3, gives 3. A line without a leading number throws and fails the
            // test.
            const uint32_t frame = uint32_t(std::stoul(line));
            EXPECT_GE(frame, d.first) << line;
            EXPECT_LE(frame, d.last) << line;
            ++data_lines;
        }
        // An empty dump would pass the range checks above without testing anything.
        EXPECT_GT(data_lines, 0) << d.file;
        // The row count in the reply must equal the lines really found in the file. seq stays the
        // total of the whole census even for the dump limited to frames 3 and 4.
        EXPECT_EQ(replies[size_t(d.reply)], "{\"id\":" + std::to_string(d.reply + 1) + ",\"ok\":true,\"rows\":" +
                                                std::to_string(data_lines) + ",\"path\":\"" + d.echoed +
                                                "\",\"seq\":" + seq + "}\n");
    }
    // Every row recorded so far lies in frames 0..100.
    EXPECT_EQ(reply_value(replies[4], "rows"), std::to_string(rows_before));

    // A census that was never on has no ring: no rows and no file.
    options = DebugSessionOptions{};
    // The fresh options drop the earlier hooks, so this session does not overwrite rows_before.
    // The order inside the hook matters: the reset brings back the power-on state, in which the
    // census is on, so switching it off has to come second.
    options.after_power_on = [] {
        gpu_diag_reset();
        gpu_census_enable(0);
    };
    // Made current again so that the relative never.csv would appear in dir if it were written.
    std::filesystem::current_path(dir.path());
    const std::vector<std::string> off = debug_session_run(
        {"{\"cmd\":\"ws_census\",\"id\":1,\"start\":0,\"end\":100,\"out\":\"never.csv\"}"}, options);
    std::filesystem::current_path(old_dir);
    // Undoes the switch-off for later tests, and does so before an ASSERT can end this one.
    gpu_diag_reset();
    ASSERT_EQ(off.size(), 1u);
    // The request still succeeds and echoes the path, although it has no rows and leaves no file.
    // The ok flag therefore does not mean that a file exists.
    EXPECT_EQ(off[0], "{\"id\":1,\"ok\":true,\"rows\":0,\"path\":\"never.csv\",\"seq\":0}\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "never.csv"));
}

// The OpenGL renderer on llvmpipe with every frame presented; the session pauses at frame 20
// after the CPU image was brought up to date.
class DebugCommandsGl : public testing::Test {
protected:
    // A skip here keeps the test body from running, but TearDown still runs, so its calls also
    // happen when no renderer was created.
    void SetUp() override {
        if (gl_test_window() == nullptr) GTEST_SKIP() << "no OpenGL window";
    }
    // Cleanup sits here and not at the end of the test, so that it also runs when an ASSERT leaves
    // the body early. The present records, the presenter and the options outlive a session and
    // would carry over into later tests.
    void TearDown() override {
        gl_test_shutdown();
        frame_present_reset();
        present_log_reset();
        presenter_reset();
        gl_options_reset();
    }
};

// The hooks create the renderer at power-on, present on each frame, bring the CPU image up to date
// at frame 20 and sample it once the session is paused. The requests then read the same frozen
// state over the client, so replies and samples can be compared exactly.
TEST_F(DebugCommandsGl, ReadBacksLogsAndSettersMatchTheRenderer) {
    // The hooks fill these by reference. calls counts every attempt to present and presented only
    // those for which present_frame returned true; the two logs are checked against one of them
    // each.
    int presented = 0, calls = 0, create = 0;
    uint64_t pres_seen = 0, ring_seen = 0;
    std::vector<uint16_t> cpu_rect;
    DebugSessionOptions options;
    options.start_frame = 20;
    options.pause_at_start = true;
    // The present records are cleared before the first frame, so that their totals can equal the
    // counters of this test. The OpenGL side is created before renderer_init, which is handed the
    // VRAM image.
    options.after_power_on = [&] {
        frame_present_reset();
        present_log_reset();
        presenter_reset();
        // Only stored here and checked after the session: an ASSERT inside the hook would leave
        // the hook, not the test.
        create = gl_test_create();
        renderer_init(gpu_vram_image());
    };
    options.each_frame = [&](uint32_t frame) {
        ++calls;
        if (present_frame()) ++presented;
        // This must be the frame at which the session pauses, the same 20 as start_frame. On an
        // earlier frame later drawing could make the CPU image differ, and gl_vram_diff would no
        // longer report zero mismatches.
        if (frame == 20) sync_cpu();   // the CPU image holds what GL drew
    };
    // Samples the totals and the pixels while nothing is being drawn or presented.
    options.on_paused = [&] {
        pres_seen = pres_total();
        ring_seen = present_ring_count();
        // Covers the same rectangle as requests 2 and 3: x 100 to 115 and y 24 to 27, 64 pixels in
        // all. A VRAM row is 1024 pixels wide, so the first one is at 24 * 1024 + 100 = 24676.
        // Rows run from top to bottom, which is the order of the hex text in the replies.
        for (int y = 24; y < 28; ++y)
            for (int x = 100; x < 116; ++x) cpu_rect.push_back(gpu_vram_image()[y * 1024 + x]);
    };
    // The comparisons with the CPU image come first, then the logs, the setters and the rectangle
    // limits. An id is again its index in replies plus one.
    const std::vector<std::string> replies = debug_session_run(
        {
            "{\"cmd\":\"gl_vram_diff\",\"id\":1}",
            "{\"cmd\":\"gl_fbo_peek\",\"id\":2,\"x\":100,\"y\":24,\"w\":16,\"h\":4}",
            "{\"cmd\":\"vram_peek\",\"id\":3,\"x\":100,\"y\":24,\"w\":16,\"h\":4}",
            "{\"cmd\":\"gl_present_ring\",\"id\":4,\"n\":4096}",
            "{\"cmd\":\"present_ring\",\"id\":5,\"n\":4096}",
            "{\"cmd\":\"gl_coh_ring\",\"id\":6,\"n\":8}",
            "{\"cmd\":\"gl_coh_ring\",\"id\":7,\"frame_min\":100000}",
            "{\"cmd\":\"post_aa\",\"id\":8,\"mode\":3}",
            "{\"cmd\":\"dithering\",\"id\":9,\"mode\":3}",
            "{\"cmd\":\"gl_ws_ablate\",\"id\":10,\"mode\":7}",
            "{\"cmd\":\"texture_lod\",\"id\":11,\"aniso\":99}",
            "{\"cmd\":\"gl_fbo_peek\",\"id\":12,\"x\":1020,\"w\":8}",
            "{\"cmd\":\"vram_peek\",\"id\":13,\"x\":1020,\"y\":30,\"w\":8}",
            "{\"cmd\":\"batch_sites\",\"id\":14}",
            "{\"cmd\":\"gl_fbo_peek\",\"id\":15,\"w\":500,\"h\":500}",
        },
        options);
    // Read in the test body because TearDown resets the options. A reply could show a limited
    // value that was not stored, so the stored values are checked as well.
    const int post = get_post_aa(), dither = get_dithering(), ablate = get_ws_ablate(),
              aniso = get_texture_lod_aniso();
    ASSERT_EQ(create, 1);
    ASSERT_EQ(replies.size(), 15u);

    // With no mismatch the bounding box stays inverted: its minimum is 1024,512, the size of VRAM,
    // and its maximum is -1,-1.
    EXPECT_TRUE(golden_match("{\"id\":1,\"ok\":true,\"mismatches\":0,\"bbox\":[1024,512,-1,-1],\"gpu_dirty\":<n>,"
                             "\"samples_xy_fbo_cpu\":[]}\n",
                             replies[0]))
        << replies[0];
    // The GL target's rectangle, the VRAM peek of it and the CPU image agree.
    std::string cpu_hex;
    // Four hex digits and the terminator need five bytes, and a 16-bit pixel cannot need more than
    // four digits.
    char hex[8];
    for (uint16_t v : cpu_rect) {
        std::snprintf(hex, sizeof hex, "%04x", v);
        cpu_hex += hex;
    }
    // Three blank rectangles would also agree, so the sample has to hold something other than
    // zeros.
    EXPECT_NE(cpu_hex, std::string(cpu_hex.size(), '0')) << "the rectangle holds a drawing";
    // reply_value returns the field as it stands in the JSON, quotes included, so the expected
    // text is quoted too.
    EXPECT_EQ(reply_value(replies[1], "hex"), "\"" + cpu_hex + "\"");
    EXPECT_EQ(reply_value(replies[2], "hex"), "\"" + cpu_hex + "\"");

    // One record per present: the present log counts OpenGL presents, the frontend ring every
    // presentation decision.
    EXPECT_GT(presented, 10);
    EXPECT_EQ(reply_value(replies[3], "total"), std::to_string(pres_seen));
    EXPECT_EQ(pres_seen, uint64_t(presented));
    EXPECT_EQ(reply_value(replies[4], "total"), std::to_string(ring_seen));
    EXPECT_EQ(ring_seen, uint64_t(calls));
    // The first event has to be number 0, so asking for 4096 returns the history from its start
    // and not just its latest part. The last wildcard takes up the remaining events.
    EXPECT_TRUE(golden_match("{\"id\":4,\"ok\":true,\"total\":<n>,\"now_ms\":<n>,\"events\":[[0,<n>,\"<*>\",<n>,[<*>]]]}\n",
                             replies[3]))
        << replies[3].substr(0, 300);
    EXPECT_TRUE(golden_match("{\"id\":5,\"ok\":true,\"total\":<n>,\"events\":[[0,1,\"<*>\",<*>]]}\n", replies[4]))
        << replies[4].substr(0, 300);

    EXPECT_TRUE(golden_match("{\"id\":6,\"ok\":true,\"total\":<n>,\"events\":[[<n>,<n>,\"<*>\",<n>,<n>,<n>,<n>]<*>]}\n",
                             replies[5]))
        << replies[5];
    // frame_min 100000 lies far beyond the frames run here, so the event list is empty. The total
    // ignores that filter and stays above zero.
    EXPECT_NE(reply_value(replies[6], "total"), "0");
    EXPECT_TRUE(golden_match("{\"id\":7,\"ok\":true,\"total\":<n>,\"events\":[]}\n", replies[6])) << replies[6];

    // Each setter reply is what the renderer holds after its clamp.
    EXPECT_EQ(replies[7], "{\"id\":8,\"ok\":true,\"mode\":0,\"passes\":0,\"gpu_us\":0.0}\n");
    EXPECT_EQ(post, 0);
    EXPECT_EQ(replies[8], "{\"id\":9,\"ok\":true,\"mode\":0}\n");
    EXPECT_EQ(dither, 0);
    EXPECT_EQ(replies[9], "{\"id\":10,\"ok\":true,\"mode\":0}\n");
    EXPECT_EQ(ablate, 0);
    EXPECT_EQ(reply_value(replies[10], "aniso"), "16");
    EXPECT_EQ(aniso, 16);

    // A rectangle past the right edge is refused by the GL peek; the VRAM peek pads it with zeros.
    EXPECT_EQ(replies[11], error_reply(12, "GL pipeline inactive or rect out of range"));
    const std::string tail = reply_value(replies[12], "hex");
    // Without h the peek takes one row: 8 pixels of four digits are 32 characters, and the two
    // quotes make 34.
    ASSERT_EQ(tail.size(), 34u) << replies[12];
    // Index 0 is the opening quote and 1 to 16 hold the four pixels still inside VRAM. The padding
    // for x 1024 to 1027 therefore starts at 17 and is 16 digits long.
    EXPECT_EQ(tail.substr(17, 16), std::string(16, '0'));
    EXPECT_TRUE(golden_match("{\"id\":14,\"ok\":true,\"tex\":[<*>],\"flat\":[<*>]}\n", replies[13])) << replies[13];
    // The largest peek (128 x 128 after the clamp) fits its reply whole.
    EXPECT_TRUE(golden_match("{\"id\":15,\"ok\":true,\"x\":0,\"y\":0,\"w\":128,\"h\":128,<*>,\"hex\":\"<x>\"}\n",
                             replies[14]))
        << replies[14].substr(0, 200);
    // 128 * 128 pixels of four digits are 65536 characters, and the quotes bring it to 65538. A
    // shortened reply would fail here.
    EXPECT_EQ(reply_value(replies[14], "hex").size(), 128u * 128u * 4u + 2u);
}

}  // namespace
