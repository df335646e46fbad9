// The profiling, timing and trace-control debug commands over a real client while the demo ROM
// runs: one golden table of exact replies, and the switches' effects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frontend/frame_reports.h"
#include "debug_session_testlib.h"
#include "diagnostics/phase_sampler.h"
#include "diagnostics/profile_rings.h"
#include "diagnostics/trace_hooks.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/config/game_options_persist.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/vsync_query.h"
#include "runtime/trace/xprobe.h"
#include "runtime/translate/xlate_command.h"

namespace {

// {"id":<id>,"ok":true,<members>}<tail>, the members written by a component's JSON writer.
template <typename Write>
std::string wrapped(int id, const char* key, Write write, const char* tail = "\n") {
    std::vector<char> buffer(1 << 20, '\0');
    write(buffer.data(), buffer.size());
    std::string head = "{\"id\":" + std::to_string(id) + ",\"ok\":true,";
    if (key) head += std::string("\"") + key + "\":";
    return head + buffer.data() + "}" + tail;
}

std::string zero_profile(int id, int window) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"window_s\":" + std::to_string(window) +
           ",\"samples\":0,\"interp_samples\":0,\"interp_share\":0.0000,\"native_samples\":0,\"native_share\":0.0000,"
           "\"static_samples\":0,\"static_share\":0.0000,\"gpu_samples\":0,\"gpu_share\":0.0000,\"other_samples\":0,"
           "\"other_share\":0.0000,\"exc_samples\":0,\"exc_share\":0.0000,\"samples_total\":0,\"interp_total\":0}\n";
}

TEST(DebugCommandsProfile, GoldenRepliesFromARealClientWhileTheDemoRuns) {
    xprobe_reset();
    host_sample_reset();
    frame_reports_reset();   // no stack samples of an earlier test's host frames
    // The server starts the phase sampler; held and emptied, it leaves the profile at zero.
    phase_sampler_start();
    phase_sampler_hold(true);
    phase_sampler_reset();
    const std::vector<GoldenRow> rows = {
        // Phase profile: the window is clamped to 62 and to at least 1; no samples give 0 shares.
        {"{\"cmd\":\"phase_profile\",\"id\":1,\"window\":100}", zero_profile(1, 62)},
        {"{\"cmd\":\"phase_profile\",\"id\":2}", zero_profile(2, 10)},
        {"{\"cmd\":\"phase_profile\",\"id\":3,\"window\":0}", zero_profile(3, 1)},
        {"{\"cmd\":\"phase_hot\",\"id\":4,\"set\":\"static\",\"top\":0}",
         "{\"id\":4,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":0,\"hash_drops\":0,\"top\":[]}\n"},
        {"{\"cmd\":\"phase_hot\",\"id\":5,\"set\":\"overlay\"}",
         "{\"id\":5,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":0,\"hash_drops\":0,\"top\":[]}\n"},
        // The empty rings answer zero totals and empty lists.
        {"{\"cmd\":\"starv_ring\",\"id\":6,\"count\":5000,\"kind\":3}",
         "{\"id\":6,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"host_profile\",\"id\":7,\"top\":0}",
         "{\"id\":7,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":\"0x0\",\"samples\":0,\"unbinned\":0,"
         "\"top\":[]}\n"},
        // Switch wrappers: a value other than 0 or 1 changes nothing; the reply wraps the owner's report.
        {"{\"cmd\":\"data_shards\",\"id\":8,\"enable\":2}", "",
         [] { return wrapped(8, nullptr, data_shards_stats_json); }},
        {"{\"cmd\":\"vsync_query_hle\",\"id\":9,\"enable\":2}", "",
         [] { return wrapped(9, nullptr, vsync_query_stats_json); }},
        {"{\"cmd\":\"warm_cd_route\",\"id\":10}", "",
         [] { return wrapped(10, nullptr, cdrom_warm_routes_json, "\n\n"); }},
        {"{\"cmd\":\"idle_skip\",\"id\":11}",
         "{\"id\":11,\"ok\":true,\"enabled\":0,\"skips\":0,\"cycles_skipped\":0,\"last_pc\":\"0x00000000\","
         "\"last_quantum\":0}\n"},
        // "lo" without "hi" sets nothing but still reports.
        {"{\"cmd\":\"lockstep\",\"id\":12,\"lo\":5}", "", [] { return wrapped(12, "lockstep", lockstep_report_json); }},
        {"{\"cmd\":\"lockstep_func\",\"id\":13}", "",
         [] { return wrapped(13, "lockstep_func", lockstep_func_report_json); }},
        // The server's ping paths: the command name decides, not the text.
        {"ping",
         "{\"id\":0,\"ok\":true,\"frame\":<n>,\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0,"
         "\"segment_miss_total\":0}\n"},
        {"{\"cmd\":\"ping\",\"id\":15}", "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n"},
        {"{\"cmd\":\"frame\",\"note\":\"ping\",\"id\":16}", "{\"id\":16,\"ok\":true,\"frame\":<n>}\n"},
        // xlate without "sub" is "stats".
        {"{\"cmd\":\"xlate\",\"id\":17}", "",
         [] { return wrapped(17, "xlate", [](char* b, size_t n) { xlate_command("stats", b, int32_t(n)); }); }},
        {"{\"cmd\":\"xlate\",\"id\":18,\"sub\":\"stats\"}", "",
         [] { return wrapped(18, "xlate", [](char* b, size_t n) { xlate_command("stats", b, int32_t(n)); }); }},
        {"{\"cmd\":\"vk_perf\",\"id\":19,\"count\":5}", "{\"id\":19,\"ok\":true,\"vk_perf\":[]}\n"},
        {"{\"cmd\":\"game_options\",\"id\":20}", "", [] { return wrapped(20, "go", game_options_status_json); }},
        {"{\"cmd\":\"stack_profile\",\"id\":21}",
         "{\"id\":21,\"ok\":true,\"sp\":{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,"
         "\"samples\":[]}}\n"},
        {"{\"cmd\":\"xprobe\",\"id\":22}", "{\"id\":22,\"ok\":true,\"xprobe\":{<*>}}\n"},
        {"{\"cmd\":\"xprobe_arm\",\"id\":23,\"warmup\":5}",
         "{\"id\":23,\"ok\":true,\"frame_trip\":0,\"stk_kb\":0,\"warmup\":5}\n"},
        // No targets: the note; targets given: listed, and kept for the next request.
        {"{\"cmd\":\"xprobe_watch\",\"id\":24}",
         "{\"id\":24,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched dump "
         "will be empty regardless of what the game calls; pass targets=0x... to watch\"}\n"},
        {"{\"cmd\":\"xprobe_watch\",\"id\":25,\"targets\":\"0x10000;0x1F801070\"}",
         "{\"id\":25,\"ok\":true,\"count\":2,\"watching\":[\"0x00010000\",\"0x1F801070\"]}\n"},
        {"{\"cmd\":\"xprobe_watch\",\"id\":26}",
         "{\"id\":26,\"ok\":true,\"count\":2,\"watching\":[\"0x00010000\",\"0x1F801070\"]}\n"},
        {"{\"cmd\":\"ce_profile\",\"id\":27}",
         "", [] { return wrapped(27, "ce", ce_profile_json); }},
        {"{\"cmd\":\"kernel_bless\",\"id\":28}",
         "{\"id\":28,\"ok\":true,\"entries\":0,\"clean\":0,\"mismatch\":0,\"native_hits\":0,\"verifies\":0,"
         "\"invalidations\":0,\"patch_ranges\":0,\"patch_skips\":0}\n"},
    };
    golden_check(rows);
    phase_sampler_hold(false);
    // The fixed call-exception profile: frame 4294967295 and no frames.
    char ce[512];
    ce_profile_json(ce, sizeof ce);
    EXPECT_NE(std::string(ce).find("\"cur_frame\":4294967295"), std::string::npos) << ce;
    EXPECT_NE(std::string(ce).find("\"frames\":[]"), std::string::npos) << ce;
}

// The vsync-query switches act one by one, only on 0 or 1.
TEST(DebugCommandsProfile, SwitchWrappersChangeOnlyTheNamedSetting) {
    const std::vector<std::string> replies = debug_session_run({
        "{\"cmd\":\"vsync_query_hle\",\"id\":1,\"horizon\":0}",
        "{\"cmd\":\"vsync_query_hle\",\"id\":1,\"horizon\":1}",
        "{\"cmd\":\"vsync_query_hle\",\"id\":1,\"enable\":2,\"extra\":-1}",
        "{\"cmd\":\"data_shards\",\"id\":1,\"enable\":1}",
        "{\"cmd\":\"idle_skip\",\"id\":1,\"enable\":0}",
        "{\"cmd\":\"lockstep\",\"id\":1}",
        "{\"cmd\":\"lockstep\",\"id\":1,\"lo\":5}",
        "{\"cmd\":\"lockstep\",\"id\":1,\"lo\":256,\"hi\":4096}",
    });
    ASSERT_EQ(replies.size(), 8u);
    // "lo" without "hi" sets no window; both set it.
    EXPECT_EQ(replies[6], replies[5]);
    EXPECT_NE(replies[7], replies[5]);
    std::string with_horizon = replies[0];
    const size_t at = with_horizon.find("\"horizon_enabled\":0");
    ASSERT_NE(at, std::string::npos) << replies[0];
    with_horizon[at + 18] = '1';   // only the horizon differs
    EXPECT_EQ(replies[1], with_horizon);
    EXPECT_EQ(replies[2], replies[1]);   // "enable" 2 and "extra" -1 change nothing
    EXPECT_NE(replies[3].find("\"enabled\":1"), std::string::npos) << replies[3];
    EXPECT_NE(replies[4].find("\"enabled\":0"), std::string::npos) << replies[4];
}

// The host-sample profile bins addresses and prints the highest counts first, earlier bins
// first on equal counts, within the frame and pass filters.
TEST(DebugCommandsProfile, HostProfileRanksTheBinsOfTheSampleRing) {
    host_sample_reset();
    for (int i = 0; i < 3; ++i) host_sample_push(0x1000, 0, 0);
    host_sample_push(0x2000, 0, 1);
    host_sample_push(0x3000, 0, 0);
    host_sample_push(0x2000, 0, 1);
    const std::vector<std::string> replies = debug_session_run({
        "{\"cmd\":\"host_profile\",\"id\":1,\"top\":2}",
        "{\"cmd\":\"host_profile\",\"id\":2,\"pass\":1}",
        "{\"cmd\":\"host_profile\",\"id\":3,\"since\":4}",
    });
    host_sample_reset();
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], "{\"id\":1,\"ok\":true,\"supported\":0,\"seq\":6,\"image_base\":\"0x0\",\"samples\":6,"
                          "\"unbinned\":0,\"top\":[[\"0x1000\",3],[\"0x2000\",2]]}\n");
    EXPECT_EQ(replies[1], "{\"id\":2,\"ok\":true,\"supported\":0,\"seq\":6,\"image_base\":\"0x0\",\"samples\":2,"
                          "\"unbinned\":0,\"top\":[[\"0x2000\",2]]}\n");
    EXPECT_EQ(replies[2], "{\"id\":3,\"ok\":true,\"supported\":0,\"seq\":6,\"image_base\":\"0x0\",\"samples\":2,"
                          "\"unbinned\":0,\"top\":[[\"0x3000\",1],[\"0x2000\",1]]}\n");
}

}  // namespace
