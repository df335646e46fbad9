/*
 * Checks the instruction sites at which the widescreen engine alters a guest program's screen-edge
 * arithmetic. One test runs an assembled program through the interpreter at two aspects; the
 * others cover the site lists, the single value operations and the recognition of screen-size
 * compares. Site lists and aspect are engine globals: a test resets them first, sets sites or
 * aspect, and then queries or runs. While sites are registered, the interpreter carries a
 * widescreen hook bit, which a reset removes.
 */
#include "runtime/gte/widescreen_sites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup/title_engine_setup.h"
#include "common/temp_dir.h"
#include "precision_testlib.h"
#include "ws_program_testlib.h"
#include "runtime/config/game_config.h"
#include "runtime/core/interpreter.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"
#include "runtime/core/interp_testlib.h"

namespace {

constexpr uint32_t PROGRAM = 0x80010000;

// The engine at power-on with a 320-wide display.
void engine_power_on() {
    ws_reset();
    gpu = GpuState{};
    gpu.hres1 = 1;
}

TEST(WidescreenSites, AssembledProgramWidensAtTheSitesOfItsGameToml) {
    interp_test_power_on();
    precision_power_on();
    engine_power_on();
    const std::vector<uint8_t> program = guest_file("ws_sites.bin");
    // Stops here when the program file could not be read, since the site tables are built from its
    // bytes.
    ASSERT_FALSE(program.empty());
    ws_title_setup(ws_sites_program_tables(program, PROGRAM, ""));
    EXPECT_NE(interp_hooks_current() & INTERP_HOOK_WIDESCREEN, 0u);

    struct Run { int32_t num, den; uint32_t r[7]; uint16_t stored; };
    // A result of 0 means the branch was taken: at 16:9, -53 still counts as on screen, while at
    // 4:3 both negative values fall through and leave 1. The stored halfword 280 is x = 320
    // squeezed around the centre: 160 + 160 * 3/4.
    const Run runs[] = {
        // m = 53: BGEZ -53 taken, -54 not; 362 < 320 + 53; 100 + 10 + 53; 426 << 16; -53, 373; 280.
        {16, 9, {0, 1, 1, 163, 426u << 16, uint32_t(-53), 373}, 280},
        // m = 0: the vanilla program.
        {4, 3, {1, 1, 0, 110, 320u << 16, 0, 320}, 320},
    };
    for (const Run& run : runs) {
        ws_set_display_aspect(run.num, run.den, 0, 0, 1);
        // Overwrites the results of the previous run, so a program that stops early cannot pass on
        // old values.
        for (int i = 0; i < 8; i++) put_word((INTERP_RESULTS & 0x1FFFFFFF) + 4 * i, 0xDEADBEEF);
        load_guest("ws_sites.bin", PROGRAM & 0x1FFFFFFF);
        run_guest(PROGRAM);
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(ram_word(INTERP_RESULTS + 4 * i), run.r[i]) << run.num << ":" << run.den << " result " << i;
        EXPECT_EQ(ram_word(0x80030000) & 0xFFFF, run.stored) << run.num << ":" << run.den;
    }
    ws_reset();
    EXPECT_EQ(interp_hooks_current() & INTERP_HOOK_WIDESCREEN, 0u);   // no site: the plain runner again
}

TEST(WidescreenSites, ListsMaskSortAndCapAtTheInterpreterLimit) {
    ws_reset();
    // Both segment forms are one site; an unsorted list is found entry by entry.
    const uint32_t lower[] = {0x80012348, 0xA0012340, 0x80012340, 0x80010004, 0x80020000};
    // The list holds one site twice, as 0x80012340 and 0xA0012340, and is out of order. Lookups
    // must succeed for any segment form of the address, even the bare physical one.
    ws_set_bias_lower_sites(lower, 5);
    for (uint32_t pc : {0x80012340u, 0xA0012340u, 0x00012340u, 0x80012348u, 0x80010004u, 0x80020000u})
        EXPECT_TRUE(ws_is_bias_lower_site(pc)) << std::hex << pc;
    EXPECT_FALSE(ws_is_bias_lower_site(0x80012344));

    // 300 bias sites in file order: the message names the list, 300 and 256; 257..300 stay vanilla.
    std::vector<uint32_t> bias;
    // Addresses fall as i rises, so file order is the reverse of sorted order. Capping has to come
    // before sorting: otherwise the lowest 256 addresses would survive and entries 0 to 43 would
    // be missing.
    for (uint32_t i = 0; i < 300; i++) bias.push_back(0x80100000 + 4 * (299 - i));
    testing::internal::CaptureStderr();
    ws_set_bias_slti_range_sites(bias.data(), 300, nullptr, 0, nullptr, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[widescreen] bias_sites: 300 sites exceed the interpreter cap of 256"), std::string::npos) << err;
    for (int i = 0; i < 300; i++) EXPECT_EQ(ws_is_bias_site(bias[i]), i < 256) << i;

    // bias_lower_sites is capped silently.
    testing::internal::CaptureStderr();
    ws_set_bias_lower_sites(bias.data(), 300);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The last of the 300 entries lies beyond the cap and must not be found, though no message was
    // printed.
    EXPECT_FALSE(ws_is_bias_lower_site(bias[299]));
    ws_reset();
}

TEST(WidescreenSites, ValueOperationsWidenOnlyWithAPositiveMargin) {
    engine_power_on();
    // The operations are lambdas without captures, stored as plain function pointers, so each runs
    // under the aspect in force when the loop below calls it.
    struct Case { const char* name; int32_t wide, vanilla; int32_t (*op)(); };
    // The margin is 53 and the squash 3/4. Remapping x = 0 gives 160 - 160 * 3/4 = 40. The screen
    // constant adds two whole margins, 320 + 106 = 426, while scaling by aspect rounds 426.67 to
    // 427. For "slti lower" the bound moves from -10 to -63, so -20 is no longer below it.
    const Case cases[] = {
        {"clip edge 0", -53, 0, [] { return ws_widen_clip_edge(0, 320); }},
        {"clip edge 320", 373, 320, [] { return ws_widen_clip_edge(320, 320); }},
        {"clip edge 100", 100, 100, [] { return ws_widen_clip_edge(100, 320); }},
        {"push -160", -213, -160, [] { return ws_push_screen_edge(-160); }},
        {"push 0", 0, 0, [] { return ws_push_screen_edge(0); }},
        {"screen constant", 426 << 16, 320 << 16, [] { return int32_t(ws_widen_screen_constant(320u << 16)); }},
        {"remap 320", 280, 320, [] { return ws_remap_screen_x(320); }},
        {"remap 0", 40, 0, [] { return ws_remap_screen_x(0); }},
        {"bgez -53", 1, 0, [] { return int32_t(ws_bgez_widened(-53)); }},
        {"bgez -54", 0, 0, [] { return int32_t(ws_bgez_widened(-54)); }},
        {"bltz -54", 1, 1, [] { return int32_t(ws_bltz_widened(-54)); }},
        {"bltz -53", 0, 1, [] { return int32_t(ws_bltz_widened(-53)); }},
        {"slti lower", 0, 1, [] { return int32_t(ws_slti_lower_widened(-20, 0x2862FFF6)); }},   // imm -10
        {"sltiu screen", 1, 0, [] { return int32_t(ws_sltiu_screen_widened(-10, 320)); }},
        {"vxrange", 1, 0, [] { return int32_t(ws_vxrange_widened(330, 0x2C620140)); }},
        {"by aspect", 427, 320, [] { return ws_widen_by_aspect(320); }},
        {"by aspect neg", -427, -320, [] { return ws_widen_by_aspect(-320); }},
        {"plane nx", 750, 1000, [] { return ws_squash_plane_nx(1000); }},
        {"unclip", 0x7FFFFFFF, 77, [] { return ws_unclip_x_bound(77); }},
        {"select", 1, 0, [] { return ws_select_if_wide(0, 5); }},
        {"and", 0, 1, [] { return ws_and_if_wide(1, 2); }},
    };
    ws_set_full_2d(true);
    for (int wide = 1; wide >= 0; wide--) {
        ws_set_display_aspect(wide ? 16 : 4, wide ? 9 : 3, 0, 0, 1);
        // Guards the table: if the margin were wrong, every row after it would fail for the same
        // reason.
        ASSERT_EQ(ws_x_margin(), wide ? 53 : 0);
        for (const Case& c : cases) EXPECT_EQ(c.op(), wide ? c.wide : c.vanilla) << c.name << (wide ? " wide" : " 4:3");
    }
    ws_reset();
}

TEST(WidescreenSites, ScreenWidthRecognitionInTheCodeAroundABranch) {
    ws_reset();
    // The two compares differ only in their immediate, 0x140 = 320 for the width and 0xE0 = 224
    // for the height. The BLTZ tests the register that the ADDU writes.
    const uint32_t slti_w = 0x28420140, slti_h = 0x284200E0, bltz = 0x04400003, addu = 0x00A61021,
                   subu = 0x00A61023, other = 0x00000000;
    const uint32_t block[] = {other, slti_h, other, slti_w};
    // A block counts only when both sizes are compared; cutting it to three words removes the
    // width compare.
    EXPECT_TRUE(ws_block_compares_screen_size(block, 4));
    EXPECT_FALSE(ws_block_compares_screen_size(block, 3));
    // Here the width compare sits in the delay slot, directly after the branch at index 0.
    const uint32_t delay[] = {bltz, slti_w};
    EXPECT_TRUE(ws_branch_compares_screen_width(delay, 2, 0));
    // The ADDU before the branch is undone by a SUBU of the same registers after it. The branch
    // offset of 3 counts from the delay slot at index 2, so its target is the compare at index 5.
    const uint32_t pair[] = {addu, bltz, other, subu, other, slti_w};
    EXPECT_TRUE(ws_branch_compares_screen_width(pair, 6, 1));
    EXPECT_FALSE(ws_branch_compares_screen_width(pair, 5, 1));   // the compare lies past the end
    EXPECT_FALSE(ws_branch_compares_screen_width(pair, 6, 0));   // not a BLTZ
}

}  // namespace
