// The fixed answers of the session, rollback and rewind interfaces, the master volume and the
// BIOS mode flags start-up derives.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/savestate/bios_mode.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/rewind.h"
#include "runtime/savestate/rollback_core.h"
#include "runtime/savestate/volume.h"

namespace {

TEST(MasterVolume, AdjustAndSetClampIntoZeroToHundred) {
    volume_percent_set(98);
    EXPECT_EQ(volume_percent_adjust(+5), 100);
    EXPECT_EQ(volume_percent_adjust(-5), 95);
    volume_percent_set(-3);
    EXPECT_EQ(volume_percent_get(), 0);
    EXPECT_EQ(volume_percent_adjust(-5), 0);
    EXPECT_EQ(volume_percent_adjust(INT32_MIN), 0);
    volume_percent_set(100);
    EXPECT_EQ(volume_percent_adjust(INT32_MAX), 100);
}

TEST(SessionInterfaces, EveryAnswerTakesTheOfflinePath) {
    EXPECT_FALSE(netplay_active());
    EXPECT_FALSE(netplay_is_host());
    EXPECT_EQ(rb_sticky_pc(), 0u);

    char text[8] = "xxxxxxx";
    uint32_t tick = 9;
    int32_t lead = 9;
    netplay_stall_status(text, 1, &tick, &lead);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(lead, 0);
    netplay_stall_status(text, sizeof text, nullptr, nullptr);
    EXPECT_STREQ(text, "off");

    const uint32_t* px = reinterpret_cast<const uint32_t*>(text);
    int w = 1, h = 1;
    EXPECT_EQ(overlay_bottom_bar_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w + h, 0);
    EXPECT_EQ(overlay_bottom_bar_reveal(), 0.0f);

    rewind_set_title_blocked(true);
    EXPECT_TRUE(rewind_title_blocked());
    rewind_state_reset();
    EXPECT_FALSE(rewind_title_blocked());
}

TEST(BiosMode, FlagsFollowTheRequestsAndTheImageAnchors) {
    struct Case {
        BiosModeOptions in;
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
