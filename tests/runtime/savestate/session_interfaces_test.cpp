// The fixed answers of the session, rollback and rewind interfaces, the master volume and the
// BIOS mode flags start-up derives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "runtime/savestate/bios_mode.h"
#include "runtime/savestate/launch_seams.h"
#include "runtime/savestate/netplay_offer.h"
#include "runtime/savestate/safe_point_hooks.h"
#include "runtime/savestate/session_frontend.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/rewind.h"
#include "runtime/savestate/rollback_core.h"
#include "runtime/savestate/volume.h"

namespace {

TEST(MasterVolume, AdjustAndSetClampIntoZeroToHundred) {
    volume_percent_set(98);
    // 98 + 5 is 103 and comes back as 100. The limited value is also the one stored, so the next
    // step down starts from 100 and gives 95.
    EXPECT_EQ(volume_percent_adjust(+5), 100);
    EXPECT_EQ(volume_percent_adjust(-5), 95);
    volume_percent_set(-3);
    EXPECT_EQ(volume_percent_get(), 0);
    EXPECT_EQ(volume_percent_adjust(-5), 0);
    EXPECT_EQ(volume_percent_adjust(INT32_MIN), 0);
    volume_percent_set(100);
    // 100 + INT32_MAX does not fit in 32 bits, so the limit has to hold even where the plain sum
    // would overflow. The downward case from 0 still fits.
    EXPECT_EQ(volume_percent_adjust(INT32_MAX), 100);
}

TEST(SessionInterfaces, EveryAnswerTakesTheOfflinePath) {
    EXPECT_FALSE(netplay_active());
    EXPECT_FALSE(netplay_is_host());
    EXPECT_EQ(rb_sticky_pc(), 0u);

    char text[8] = "xxxxxxx";
    uint32_t tick = 9;
    int32_t lead = 9;
    // Size 1 has room just for the terminator, so the text becomes empty while both outputs are
    // still written; a 9 left in either would show that it was not.
    netplay_stall_status(text, 1, &tick, &lead);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(lead, 0);
    // Null outputs are allowed, and the text is filled in all the same.
    netplay_stall_status(text, sizeof text, nullptr, nullptr);
    EXPECT_STREQ(text, "off");

    // Any non-null address serves here. It is not dereferenced and only shows that the call
    // replaced it with null.
    const uint32_t* px = reinterpret_cast<const uint32_t*>(text);
    int w = 1, h = 1;
    EXPECT_EQ(overlay_bottom_bar_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w + h, 0);
    EXPECT_EQ(overlay_bottom_bar_reveal(), 0.0f);

    // Unlike the fixed answers around it, the title block is real state: it can be set, and
    // rewind_state_reset clears it.
    rewind_set_title_blocked(true);
    EXPECT_TRUE(rewind_title_blocked());
    rewind_state_reset();
    EXPECT_FALSE(rewind_title_blocked());
}

// Every operation the session, rollback and rewind interfaces name, with its fixed answer.
TEST(SessionInterfaces, EveryNamedOperationGivesItsFixedAnswer) {
    // The calls return different types; std::function converts each result to long long, so one
    // table and one comparison serve them all. The name labels a failure.
    struct Answer {
        const char* name;
        std::function<long long()> call;
        long long want;
    };
    int32_t rect[4] = {7, 7, 7, 7};
    // The table is run twice, before and after the hooks further down, so an entry must be
    // repeatable and must not depend on an earlier one.
    const Answer answers[] = {
        {"netplay_active", [] { return netplay_active(); }, 0},
        {"netplay_resimulating", [] { return netplay_resimulating(); }, 0},
        {"netplay_link_up", [] { return netplay_link_up(); }, 0},
        {"netplay_pad_transform_blocked", [] { return netplay_pad_transform_blocked(); }, 0},
        {"netplay_input_player_slot", [] { return netplay_input_player_slot(); }, -1},
        {"netplay_local_input_slot", [] { return netplay_local_input_slot(); }, -1},
        {"netplay_local_player", [] { return netplay_local_player(); }, 0},
        {"netplay_sim_tick", [] { return netplay_sim_tick(); }, 0},
        {"netplay_local_view_blocked", [] { return netplay_local_view_blocked(); }, 0},
        {"netplay_local_viewport", [&] { return netplay_local_viewport(rect); }, 0},
        {"netplay_start", [] { return netplay_start(nullptr); }, -1},
        {"netplay_stop", [] { return netplay_stop(); }, -1},
        {"netplay_tick_admitted", [] { return netplay_tick_admitted(12345); }, 1},
        {"netplay_keepalive", [] { return netplay_keepalive(); }, 1500},
        {"netplay_is_host", [] { return netplay_is_host(); }, 0},
        {"netplay_request_save", [] { return netplay_request_save(1); }, 0},
        {"netplay_request_load", [] { return netplay_request_load(1); }, 0},
        {"netplay_state_barrier_pending", [] { return netplay_state_barrier_pending(); }, 0},
        {"netplay_state_load_failed", [] { return netplay_state_load_failed(); }, 0},
        {"netplay_peer_left", [] { return netplay_peer_left(); }, 0},
        {"netplay_input_needed", [] { return netplay_input_needed(); }, 0},
        {"netplay_rb_trace_on", [] { return netplay_rb_trace_on(); }, 0},
        {"netplay_frames_to_skip", [] { return netplay_frames_to_skip(); }, 0},
        {"netplay_resolved_through", [] { return netplay_resolved_through(); }, 0},
        {"netplay_rollback_enabled", [] { return netplay_rollback_enabled(); }, 0},
        {"rb_scheduler_continue", [] {
             uint32_t pc = 0x1234;
             return rb_scheduler_continue(nullptr, &pc);
         }, 0},
        {"rb_present_held", [] { return rb_present_held(); }, 0},
        {"rb_stalled", [] { return rb_stalled(); }, 0},
        {"rb_held_frame_valid", [] { return rb_held_frame_valid(); }, 0},
        {"rb_present_live", [] { return rb_present_live(); }, 0},
        {"rb_tip_hold", [] { return rb_tip_hold(); }, 0},
        {"rb_boot_mismatch_since", [] { return rb_boot_mismatch_since(); }, 0},
        {"rb_catchup_target", [] { return rb_catchup_target(); }, 0},
        {"rb_frontier_remaining", [] { return rb_frontier_remaining(); }, 0},
        {"rb_replay_frames", [] { return rb_replay_frames(); }, 0},
        {"rb_sticky_pc", [] { return rb_sticky_pc(); }, 0},
        {"rewind_enabled", [] { return rewind_enabled(); }, 0},
        {"rewind_is_open", [] { return rewind_is_open(); }, 0},
        {"rewind_snapshot_count", [] { return rewind_snapshot_count(); }, 0},
        {"overlay_scrubber_open", [] { return overlay_scrubber_open(); }, 0},
        {"rewind_open", [] { return rewind_open(); }, 0},
    };
    for (const Answer& a : answers) EXPECT_EQ(a.call(), a.want) << a.name;
    // The four values are combined with AND: 7 & 7 & 7 & 0 is 0, so a single zero written to any
    // of them is caught.
    EXPECT_EQ(rect[0] & rect[1] & rect[2] & rect[3], 7) << "netplay_local_viewport wrote its output";

    // Outputs that stay as they were, texts the callers show.
    uint32_t tick = 5, local = 6, remote = 7;
    EXPECT_FALSE(netplay_input_desync(&tick, &local, &remote));
    // 5 + 6 + 7 is 18, so clearing one of the three outputs changes the sum.
    EXPECT_EQ(tick + local + remote, 18u) << "netplay_input_desync wrote its outputs";
    EXPECT_STREQ(netplay_transport_name(), "none");
    char text[8] = "xxxxxxx";
    netplay_link_status_text(text, sizeof text);
    EXPECT_STREQ(text, "off");
    // Size 2 holds one character and the terminator, so "off" is cut to "o" and the buffer stays
    // terminated.
    netplay_link_status_text(text, 2);
    EXPECT_STREQ(text, "o");
    netplay_link_status_text(nullptr, 8);
    // The result is dereferenced without a check: the function must return an object even with no
    // session.
    EXPECT_EQ(netplay_session_offer()->offer_present, 0u);
    EXPECT_EQ(netplay_session_offer()->mod_count, 0);

    // The three overlay images: none.
    using ImageFn = int (*)(const uint32_t**, int*, int*);
    const std::pair<const char*, ImageFn> images[] = {{"overlay_bottom_bar_image", overlay_bottom_bar_image},
                                                       {"osd_image_get", osd_image_get},
                                                       {"overlay_side_panel_image", overlay_side_panel_image}};
    for (const auto& [name, fn] : images) {
        static const uint32_t pixel = 0;
        // px starts at a real pixel and w and h at 3, so an output left alone cannot pass for "no
        // image". The last call in the loop shows that null is accepted for all three.
        const uint32_t* px = &pixel;
        int w = 3, h = 3;
        EXPECT_EQ(fn(&px, &w, &h), 0) << name;
        EXPECT_EQ(px, nullptr) << name;
        EXPECT_EQ(w, 0) << name;
        EXPECT_EQ(h, 0) << name;
        EXPECT_EQ(fn(nullptr, nullptr, nullptr), 0) << name;
    }

    // The hooks and the settings do nothing: afterwards every answer is the same, and neither the
    // volume nor the title block moved.
    volume_percent_set(40);
    rewind_state_reset();
    // Some of these ask for the opposite of a fixed answer, such as rewind_set_enabled(true); the
    // second run of the table then checks that rewind_enabled is still 0. The safe point hooks get
    // a null context, so they must not dereference it.
    const std::function<void()> hooks[] = {
        [] { netplay_shutdown(); }, [] { netplay_bios_loading(); }, [] { netplay_submit_local_input(0x0000); },
        [] { netplay_local_pad_chosen(1); }, [] { netplay_admit_begin(); }, [] { netplay_launch_ready(); },
        [] { netplay_pump(); }, [] { netplay_menu_frame(); }, [] { netplay_present_skipped(); },
        [] { netplay_admit_idle(); }, [] { netplay_launch_config(nullptr); },
        [] { netplay_safe_point_hook(nullptr, 0x80010000); }, [] { netplay_lockstep_hook(); },
        [] { netplay_admit_poll(); }, [] { netplay_startup_hook(); }, [] { netplay_render_pass_done(); },
        [] { netplay_teardown_hook(); }, [] { rb_service(); }, [] { rewind_set_enabled(true); },
        [] { rewind_set_depth(600); }, [] { rewind_set_interval(2); }, [] { rewind_configure(true, 600, 2); },
        [] { rewind_shutdown(); }, [] { rewind_frame_hook(); },
        [] { rewind_safe_point_hook(nullptr, 0x80010000); }, [] { rewind_menu_input(0x0000); },
        [] { rewind_tick(16); }, [] { osd_set_perf_text("60 fps"); }, [] { overlay_capture_hook(); },
    };
    for (const auto& hook : hooks) hook();
    for (const Answer& a : answers) EXPECT_EQ(a.call(), a.want) << a.name << " after the hooks";
    EXPECT_EQ(volume_percent_get(), 40);
    EXPECT_FALSE(rewind_title_blocked());
    // The volume is shared by the process, so the 40 set above must not stay behind for other
    // tests.
    volume_percent_set(100);
}

TEST(BiosMode, FlagsFollowTheRequestsAndTheImageAnchors) {
    // As the rows show, HLE comes on when it is requested and the DeliverEvent anchor is present;
    // without the anchor it is reported unavailable. The boot skip is wanted when asked for, or
    // when HLE is requested and the intro is not kept. It then needs both the shell anchor and the
    // entry identity.
    struct Case {
        BiosModeOptions in;
        // The rows fill both structs by position with plain bools, so reordering their fields
        // would still compile and silently change what each row means.
        BiosModeFlags want;
    };
    // hle, keep intro, skip asked, DeliverEvent anchor, shell anchor, entry identity
    const Case cases[] = {
        {{true, true, false, true, true, true}, {true, false, false, false}},    // intro kept: no skip, silent
        {{true, false, false, true, true, true}, {true, false, true, false}},    // HLE implies the skip
        {{true, false, false, false, false, true}, {false, true, false, true}},  // no anchors: both unavailable
        {{false, false, true, false, true, true}, {false, false, true, false}},  // skip asked alone
        {{false, false, true, false, true, false}, {false, false, false, false}},   // no entry identity
        {{false, false, false, true, true, true}, {false, false, false, false}},
    };
    // Counts from 0 to name the failing row. Rows 2 and 4 lose the skip in different ways: with no
    // shell anchor boot_skip_unavailable is set, while with only the entry identity missing both
    // skip flags stay false.
    int row = 0;
    for (const Case& c : cases) {
        const BiosModeFlags f = bios_mode_flags(c.in);
        EXPECT_EQ(f.hle_on, c.want.hle_on) << row;
        EXPECT_EQ(f.hle_unavailable, c.want.hle_unavailable) << row;
        EXPECT_EQ(f.boot_skip_on, c.want.boot_skip_on) << row;
        EXPECT_EQ(f.boot_skip_unavailable, c.want.boot_skip_unavailable) << row;
        ++row;
    }
}

}  // namespace
