// The per-player sampler over a controller-source table: which callbacks it calls, in what
// order, and how a mod state merges with the host pad.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/mod_controller.h"

namespace {

// Callbacks append their name and a space here, which makes the call order one comparable string;
// tests clear it before the sample they check.
std::string trace;
bool host_has_pad = true;
int mod_delivers = 0;       // 0 nothing, 1 a state, 2 a neutral request
uint32_t suppressed_answer = 0;

// Adds nothing to the trace, so the expected strings do not show when suppression was asked.
uint32_t t_suppressed(uint64_t, int, PadReport*) { return suppressed_answer; }
int t_read(uint64_t, int, PadReport* r, uint32_t) {
    // Traced before the pad test, so a read that finds no pad still shows up.
    trace += "read ";
    // Leaves the report unwritten; the 0 result is what tells the sampler that there is no host
    // pad.
    if (!host_has_pad) return 0;
    *r = PadReport{0xFFFE, {1, 2, 3, 4}, 1, 1};   // Select held
    return 1;
}
int t_mod(uint64_t, int, ModControllerState* s, uint32_t* neutral) {
    // Also untraced, and neither output is written when nothing is delivered.
    if (!mod_delivers) return 0;
    *s = ModControllerState{28, 0xBFFF, 10, 20, 30, 40, 1};   // Cross
    *neutral = mod_delivers == 2;
    return 1;
}
void t_neutral(uint64_t, int, PadReport* r) {
    trace += "neutral ";
    *r = PadReport{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
}
// Marks the pad present but leaves the buttons alone, so the merged value the test expects has to
// come from the sampler. It also explains why a mod state without a host pad still gives result 1.
void t_with_input(uint64_t, int, const ModControllerState*, uint32_t, PadReport* r) {
    trace += "with_input ";
    r->present = 1;
}
void t_notify(uint64_t) { trace += "notify "; }
void t_report(uint64_t, int, int, uint16_t, uint8_t*, uint8_t*) { trace += "report "; }

// Slots not assigned here, such as pad_transform, gamepad_info and read_pad_raw, are filled in
// only by the merging test further down, which is why their names are absent from the first test's
// traces.
ControllerSourceOps table() {
    ControllerSourceOps ops{};
    // 0xFFFF clears no bit, so the buttons expected below depend on the host and the mod alone.
    ops.forced_buttons = 0xFFFF;
    ops.input_suppressed = t_suppressed;
    ops.read_pad = t_read;
    ops.mod_source = t_mod;
    ops.neutral_pad = t_neutral;
    ops.read_pad_with_input = t_with_input;
    ops.notify_sampled = t_notify;
    ops.pad_report = t_report;
    return ops;
}

// Buttons are active low: a 0 bit means held. Merging is therefore an AND, and a button is held if
// either side holds it: host 0xFFFE AND mod 0xBFFF gives 0xBFFE.
TEST(ControllerSource, SamplerCallsTheTableInItsOrder) {
    const struct {
        int player, mod;
        bool host;
        uint32_t suppressed;
        int result;
        const char* trace;
        uint16_t buttons;
    } cases[] = {
        {0, 0, true, 0, 1, "read report ", 0xFFFE},
        {1, 0, true, 0, 1, "read ", 0xFFFE},                       // only player 1 reports
        {0, 0, true, 1, 1, "read notify ", 0xFFFE},                // suppressed: no report
        {0, 0, false, 0, 0, "read report ", 0xFFFF},               // no pad: still reported
        {1, 0, false, 0, 0, "read ", 0xFFFF},
        {0, 2, true, 0, 1, "neutral report ", 0xFFFF},             // a release: the neutral pad
        {0, 1, true, 0, 1, "read with_input report ", 0xBFFE},     // mod AND host
        {0, 1, false, 0, 1, "read with_input report ", 0xBFFF},    // mod alone
    };
    for (const auto& c : cases) {
        // The callbacks read globals, so every one of them has to be set again before the sample
        // or a case would run with its predecessor's values.
        trace.clear();
        host_has_pad = c.host;
        mod_delivers = c.mod;
        suppressed_answer = c.suppressed;
        PadReport r{};
        EXPECT_EQ(controller_source_sample_pad(table(), c.player, &r), c.result) << c.trace;
        // An exact match also catches extra calls: player 1 must show neither a report nor a
        // notice.
        EXPECT_EQ(trace, c.trace);
        EXPECT_EQ(r.buttons, c.buttons) << c.trace;
    }
}

uint32_t two(const ControllerPolicyQuery*) { return 2; }

TEST(ControllerSource, PoliciesAndOverridesAreCheckedWhenSet) {
    // Policies are global state, so the test starts from the power-on state and restores it at the
    // end.
    mod_policy_power_on();
    EXPECT_EQ(controller_policy(0), nullptr);
    // One capture spans all four refusals, so the comparison checks their wording, their order and
    // that each prints one line.
    testing::internal::CaptureStderr();
    // Only players 0 and 1 exist, so index 2 is the first one refused.
    EXPECT_FALSE(mod_set_controller_presentation(2, two, 1, false));
    EXPECT_FALSE(mod_set_controller_presentation(0, two, 3, false));
    // The null callback is the sole fault here; the printed line shows only the player and the
    // mode, both of which are valid.
    EXPECT_FALSE(mod_set_controller_presentation(0, nullptr, 1, false));
    EXPECT_FALSE(mod_set_controller_mode(0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tanvelisk: mod rejected controller-presentation policy (player 2, initial mode 1)\n"
              "tanvelisk: mod rejected controller-presentation policy (player 0, initial mode 3)\n"
              "tanvelisk: mod rejected controller-presentation policy (player 0, initial mode 1)\n"
              "tanvelisk: mod rejected controller-mode override (player 0, mode 0)\n");
    // The refused calls for player 0 must not have left a partial policy behind.
    EXPECT_EQ(controller_policy(0), nullptr);
    EXPECT_TRUE(mod_set_controller_presentation(1, two, 2, true));
    ASSERT_NE(controller_policy(1), nullptr);
    // The true passed as the last argument is stored as 1.
    EXPECT_EQ(controller_policy(1)->dualshock, 1);
    EXPECT_EQ(controller_policy(1)->initial_mode, 2);
    EXPECT_TRUE(mod_set_controller_mode(0, 2));
    EXPECT_EQ(controller_mode_override(0), 2);
    // -1 means no override; setting player 0 must leave player 1 without one.
    EXPECT_EQ(controller_mode_override(1), -1);
    mod_policies_reset();   // a new launch starts without them
    EXPECT_EQ(controller_policy(1), nullptr);
    EXPECT_EQ(controller_mode_override(0), -1);
    mod_policy_power_on();
}

// ---- Mod controller sources and pad transforms, called as a plug-in would ----

int source_calls = 0;
// What test_source hands out next. controls_reset does not touch it, so each test assigns its own
// value before polling.
ModControllerState source_answer{};
int source_result = 1;
int test_source(uint32_t, ModControllerState* st) {
    // Counted before the result is chosen, so a test can tell a fresh call from a cached answer.
    ++source_calls;
    if (source_result) *st = source_answer;
    return source_result;
}

// Returns sources, transforms and the frame cache to a known state, since they are global and
// outlive a test. Tests call it on entry and again on exit. It leaves transform_answer and
// transform_result as they are.
void controls_reset() {
    mod_controller_sources_clear();
    mod_pad_transforms_clear();
    // A removed transform owes one neutral frame; take it so that every test starts clean.
    const ModPadInput in{44, 0, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0};
    ModPadFrame out{};
    // The results are ignored because a player may owe no frame at all; the call matters only for
    // using up one that is due.
    mod_pad_transform_apply(0, &in, nullptr, &out);
    mod_pad_transform_apply(1, &in, nullptr, &out);
    // Without this, a state cached by an earlier test could answer the next test's first poll.
    mod_controller_cache_invalidate();
    source_calls = 0;
    source_result = 1;
}

TEST(ModControllerSource, StatesAreCheckedCachedPerFrameAndReleasedOnce) {
    controls_reset();
    ModControllerState st{};
    // Starts at 7 so that the 0 checked below proves the poll writes the flag even when it returns
    // false.
    uint32_t released = 7;
    EXPECT_FALSE(mod_controller_source_poll(0, &st, &released)) << "no source";
    EXPECT_EQ(released, 0u);
    EXPECT_FALSE(mod_controller_source_set(2, test_source));
    ASSERT_TRUE(mod_controller_source_set(0, test_source));
    EXPECT_TRUE(mod_controller_source_present(0));
    EXPECT_FALSE(mod_controller_source_present(1));
    EXPECT_FALSE(mod_controller_source_present(2));

    // analog 0: the sticks are delivered centred.
    source_answer = ModControllerState{28, 0xBFFF, 0, 0, 0, 0, 0};
    ASSERT_TRUE(mod_controller_source_poll(0, &st, &released));
    EXPECT_EQ(st.buttons, 0xBFFFu);
    // The source answered 0 for the sticks, which would be a hard deflection; with analog 0 the
    // centre value 0x80 replaces it.
    EXPECT_EQ(st.lx, 0x80u);
    EXPECT_EQ(st.ry, 0x80u);
    // A second poll in the same frame answers from the cache.
    source_answer.buttons = 0xFFFE;
    // The source would now say 0xFFFE, but it is not asked: the call count stays 1 and the old
    // 0xBFFF comes back until the cache is dropped.
    ASSERT_TRUE(mod_controller_source_poll(0, &st, &released));
    EXPECT_EQ(source_calls, 1);
    EXPECT_EQ(st.buttons, 0xBFFFu);
    mod_controller_cache_invalidate();
    ASSERT_TRUE(mod_controller_source_poll(0, &st, &released));
    EXPECT_EQ(source_calls, 2);
    EXPECT_EQ(st.buttons, 0xFFFEu);

    // A zero result leaves the neutral state.
    source_result = 0;
    mod_controller_cache_invalidate();
    // The poll still succeeds: a registered source with nothing to say delivers neutral, whereas
    // no source at all gives false. Analog is 1 here although the last answer had 0.
    ASSERT_TRUE(mod_controller_source_poll(0, &st, &released));
    EXPECT_EQ(st.buttons, 0xFFFFu);
    EXPECT_EQ(st.analog, 1u);

    // Removal: released once, then nothing.
    ASSERT_TRUE(mod_controller_source_set(0, nullptr));
    // Starts a new frame, so the answer comes from the removal and not from the state cached
    // above.
    mod_controller_cache_invalidate();
    ASSERT_TRUE(mod_controller_source_poll(0, &st, &released));
    EXPECT_EQ(released, 1u);
    EXPECT_EQ(st.buttons, 0xFFFFu);
    mod_controller_cache_invalidate();
    // The release was used up by the poll before, so from this frame on the player counts as
    // having no source.
    EXPECT_FALSE(mod_controller_source_poll(0, &st, &released));
    EXPECT_EQ(released, 0u);
    controls_reset();
}

TEST(ModControllerSource, InvalidStatesAreNeutralAndReportedOnceEvery600) {
    controls_reset();
    ASSERT_TRUE(mod_controller_source_set(1, test_source));
    // All fields but the size are in range, so struct_size 32 alone makes the state invalid.
    source_answer = ModControllerState{32, 0xBFFF, 1, 2, 3, 4, 1};
    const std::string line1 =
        "tanvelisk: mod controller source (player 1) returned an invalid state (struct_size 32, expected 28; buttons "
        "0xbfff lx 1 ly 2 rx 3 ry 4 analog 1); delivering neutral (1 so far)\n";
    const std::string line601 =
        "tanvelisk: mod controller source (player 1) returned an invalid state (struct_size 32, expected 28; buttons "
        "0xbfff lx 1 ly 2 rx 3 ry 4 analog 1); delivering neutral (601 so far)\n";
    // Failure 1 prints, 2 to 600 are quiet, 601 prints again, and 602 shows that the quiet
    // resumes.
    for (int n = 1; n <= 602; ++n) {
        // Needed for every round: a cached neutral state would answer without calling the source,
        // and the failure count would stand still.
        mod_controller_cache_invalidate();
        ModControllerState st{};
        testing::internal::CaptureStderr();
        // The released output is optional, and an invalid state still counts as delivered.
        ASSERT_TRUE(mod_controller_source_poll(1, &st, nullptr));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, n == 1 ? line1 : n == 601 ? line601 : "") << "failure " << n;
        EXPECT_EQ(st.buttons, 0xFFFFu) << n;
        EXPECT_EQ(st.lx, 0x80u) << n;
        // Stops at the first mismatch instead of repeating it for hundreds of rounds.
        if (::testing::Test::HasFailure()) break;
    }
    // Each out-of-range field is refused too.
    const ModControllerState bad[] = {{28, 0x10000, 0, 0, 0, 0, 1}, {28, 0, 256, 0, 0, 0, 1},
                                      {28, 0, 0, 0, 0, 256, 1},     {28, 0, 0, 0, 0, 0, 2}};
    // Every entry has the right size and one field just past its limit: buttons 0x10000, a stick
    // at 256, analog 2.
    for (const ModControllerState& b : bad) {
        source_answer = b;
        mod_controller_cache_invalidate();
        ModControllerState st{};
        testing::internal::CaptureStderr();
        ASSERT_TRUE(mod_controller_source_poll(1, &st, nullptr));
        // The text is dropped on purpose, as the running count from the loop above decides whether
        // a line appears.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(st.buttons, 0xFFFFu);
    }
    controls_reset();
}

ModPadFrame transform_answer{};
int transform_result = 1;
ModPadInput transform_seen{};
int test_transform(const ModPadInput* in, ModPadFrame* f) {
    // Saved before the result is chosen, so a test can inspect the input even when the transform
    // answers 0.
    transform_seen = *in;
    if (transform_result) *f = transform_answer;
    return transform_result;
}

TEST(ModPadTransform, RegistrationsAreCheckedWithTheirLine) {
    controls_reset();
    struct Case {
        ModPadTransform reg;
        bool accepted;
        const char* err;
    };
    // allowed_types is a bit mask in which bit n permits type n: 0b0101 permits 0 and 2, so
    // initial type 1 is refused and 2 accepted. An empty mask and a mask with only bit 4 are
    // refused as well.
    const Case cases[] = {
        {{24, 0b0101, 1, test_transform}, false,
         "tanvelisk: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
         "allowed_types 0x5, initial_type 1\n"},
        {{20, 0b0101, 2, test_transform}, false,
         "tanvelisk: mod pad transform (player 0) rejected: struct_size 20 (expected 24), callback set, "
         "allowed_types 0x5, initial_type 2\n"},
        {{24, 0, 0, test_transform}, false,
         "tanvelisk: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
         "allowed_types 0x0, initial_type 0\n"},
        {{24, 16, 0, test_transform}, false,
         "tanvelisk: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
         "allowed_types 0x10, initial_type 0\n"},
        {{24, 1, 0, nullptr}, false,
         "tanvelisk: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback NULL, "
         "allowed_types 0x1, initial_type 0\n"},
        {{24, 0b0101, 2, test_transform}, true, ""},
    };
    for (const Case& c : cases) {
        // Removes what an accepted case registered, so the type read back belongs to this case
        // only.
        mod_pad_transforms_clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(mod_pad_transform_set(0, &c.reg), c.accepted) << c.err;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // 0xFFFFFFFF is the answer for a player without a transform, so a refused registration
        // must leave none in place.
        EXPECT_EQ(mod_pad_transform_type(0), c.accepted ? c.reg.initial_type : 0xFFFFFFFFu) << c.err;
    }
    EXPECT_EQ(mod_pad_transform_type(1), 0xFFFFFFFFu);
    EXPECT_FALSE(mod_pad_transform_set(2, nullptr));
    controls_reset();
}

TEST(ModPadTransform, FramesAreCheckedAndARemovalDeliversOneNeutralFrame) {
    controls_reset();
    const ModPadTransform reg{24, 0b0101, 0, test_transform};
    ASSERT_TRUE(mod_pad_transform_set(1, &reg));
    const ModPadInput in{44, 1, 0xFFFE, 1, 2, 3, 4, 2, 0, 0, 0};
    ModPadFrame out{};
    // Player 1's registration must not serve player 0, and a null input is refused even for the
    // player that has one.
    EXPECT_FALSE(mod_pad_transform_apply(0, &in, nullptr, &out)) << "player 0 has none";
    EXPECT_FALSE(mod_pad_transform_apply(1, nullptr, nullptr, &out));

    struct Case {
        const char* what;
        int result;
        ModPadFrame answer;
        ModPadFrame expect;
        bool message;
    };
    // The frame as the transform receives it: buttons, type and sticks copied from the input and
    // the three aux values 0. A zero result delivers exactly this.
    const ModPadFrame start{40, 0xFFFE, 2, 1, 2, 3, 4, 0, 0, 0};
    // Type 2 is kept here, not the type of the refused answer.
    const ModPadFrame neutral{40, 0xFFFF, 2, 0x80, 0x80, 0x80, 0x80, 0, 0, 0};
    // The order of the cases matters, because invalid frames are counted across them: the third
    // case is the first failure and prints, and the later ones are quiet only because of it.
    const Case cases[] = {
        {"zero result keeps the frame", 0, {}, start, false},
        {"allowed type 2", 1, {40, 0x0FFF, 2, 9, 9, 9, 9, 1, 2, 3}, {40, 0x0FFF, 2, 9, 9, 9, 9, 1, 2, 3}, false},
        {"type 1 not allowed", 1, {40, 0x0FFF, 1, 9, 9, 9, 9, 0, 0, 0}, neutral, true},
        {"type 4", 1, {40, 0x0FFF, 4, 9, 9, 9, 9, 0, 0, 0}, neutral, false},   // 2nd failure: quiet
        {"aux above 255", 1, {40, 0x0FFF, 0, 9, 9, 9, 9, 0, 256, 0}, neutral, false},
        {"struct size", 1, {36, 0x0FFF, 0, 9, 9, 9, 9, 0, 0, 0}, neutral, false},
    };
    for (const Case& c : cases) {
        transform_result = c.result;
        transform_answer = c.answer;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(mod_pad_transform_apply(1, &in, nullptr, &out)) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        // The frame is ten 4-byte fields, 40 bytes without padding, so comparing raw memory
        // compares every field.
        EXPECT_EQ(std::memcmp(&out, &c.expect, sizeof out), 0) << c.what;
        EXPECT_EQ(!err.empty(), c.message) << c.what << ": " << err;
    }
    // Only the first invalid frame printed (the 601st would again).
    transform_answer = ModPadFrame{40, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    testing::internal::CaptureStderr();
    mod_pad_transform_apply(1, &in, nullptr, &out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A null registration removes the transform, but the next apply still succeeds once so that
    // the game sees its buttons let go.
    ASSERT_TRUE(mod_pad_transform_set(1, nullptr));
    ASSERT_TRUE(mod_pad_transform_apply(1, &in, nullptr, &out));
    EXPECT_EQ(std::memcmp(&out, &neutral, sizeof out), 0);
    EXPECT_FALSE(mod_pad_transform_apply(1, &in, nullptr, &out)) << "one neutral frame only";
    transform_result = 1;
    controls_reset();
}

TEST(ModPadTransform, InvalidFrameLineCountsItsFailures) {
    controls_reset();
    const ModPadTransform reg{24, 0b0101, 0, test_transform};
    ASSERT_TRUE(mod_pad_transform_set(0, &reg));
    transform_result = 1;
    // Type 1 is not in 0b0101. The printed line shows the refused values, not the neutral ones
    // delivered, and the count starts at 1 although the test before had five failures for player
    // 1.
    transform_answer = ModPadFrame{40, 0x1234, 1, 0, 0, 0, 0, 0, 0, 0};
    const ModPadInput in{44, 0, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0};
    ModPadFrame out{};
    testing::internal::CaptureStderr();
    mod_pad_transform_apply(0, &in, nullptr, &out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tanvelisk: mod pad transform (player 0) returned an invalid frame (struct_size 40, type 1, buttons "
              "0x1234); delivering neutral (1 so far)\n");
    controls_reset();
}

// The sampler over a table whose slots 3 and 9 are the mod source and transform themselves.
int real_source(uint64_t, int player, ModControllerState* st, uint32_t* released) {
    trace += "source ";
    return mod_controller_source_poll(uint32_t(player), st, released) ? 1 : 0;
}
// The trace grows even when no transform is registered, so "transform" in an expected string means
// that the slot was asked, not that it changed the pad.
int real_transform(uint64_t, int player, const ModPadInput* in, const ModPadFrame* req, ModPadFrame* out) {
    trace += "transform ";
    return mod_pad_transform_apply(uint32_t(player), in, req, out) ? 1 : 0;
}
void t_gamepad(uint64_t, int, uint32_t* caps, uint32_t* l, uint32_t* r) {
    trace += "gamepad ";
    *caps = 7;
    *l = 200;
    *r = 100;
}
// The four sticks are packed with lx in the lowest byte: 0x44332211 gives lx 0x11 and ry 0x44.
int t_raw(uint64_t, int, uint16_t* b, uint32_t* s) {
    trace += "raw ";
    *b = 0xFFF7;
    *s = 0x44332211;
    return 1;
}
// A type-0 pad with centred sticks, unlike the type-1 pad of t_read, so stick values other than
// 0x80 can only have come from the raw read.
int t_read_digital(uint64_t, int, PadReport* r, uint32_t) {
    trace += "read ";
    *r = PadReport{0xFFFE, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    return 1;
}

TEST(ControllerSource, SamplerMergesModSourcesAndTransforms) {
    controls_reset();
    // A copy of the basic table with five slots replaced; the neutral, merge, report and notice
    // callbacks stay the same.
    ControllerSourceOps ops = table();
    ops.mod_source = real_source;
    ops.pad_transform = real_transform;
    ops.gamepad_info = t_gamepad;
    ops.read_pad_raw = t_raw;
    ops.read_pad = t_read_digital;
    host_has_pad = true;
    suppressed_answer = 0;

    // A digital host pad with a transform: the transform sees the raw sticks and the triggers,
    // and its type-3 frame maps lx, aux2, aux0, aux1 onto the four stick bytes.
    const ModPadTransform reg{24, 0b1001, 3, test_transform};
    ASSERT_TRUE(mod_pad_transform_set(0, &reg));
    transform_result = 1;
    transform_answer = ModPadFrame{40, 0xFFBF, 3, 10, 20, 30, 40, 50, 60, 70};
    trace.clear();
    PadReport pad{};
    ASSERT_TRUE(controller_source_sample_pad(ops, 0, &pad));
    EXPECT_EQ(trace, "source read raw gamepad transform notify ") << "type 3: the sampling notice";
    // The raw read's 0xFFF7, not the 0xFFFE of the ordinary pad read.
    EXPECT_EQ(transform_seen.buttons, 0xFFF7u);
    EXPECT_EQ(transform_seen.lx, 0x11u);
    EXPECT_EQ(transform_seen.ry, 0x44u);
    EXPECT_EQ(transform_seen.gamepad, 7u);
    EXPECT_EQ(transform_seen.left_trigger, 200u);
    EXPECT_EQ(pad.buttons, 0xFFBF);
    EXPECT_EQ(pad.type, 3);
    // From the frame above: lx 10, aux2 70, aux0 50, aux1 60. Its ly, rx and ry (20, 30, 40) do
    // not reach the pad.
    const uint8_t type3[4] = {10, 70, 50, 60};
    EXPECT_EQ(std::memcmp(pad.sticks, type3, 4), 0);

    // Suppressed input: triggers 0 for the transform, and its output becomes neutral buttons and sticks.
    suppressed_answer = 1;
    // Every button held and the sticks off centre, so the neutral pad below proves that
    // suppression acts on the transform's output too.
    transform_answer = ModPadFrame{40, 0x0000, 0, 10, 20, 30, 40, 0, 0, 0};
    trace.clear();
    ASSERT_TRUE(controller_source_sample_pad(ops, 0, &pad));
    EXPECT_EQ(trace, "source read gamepad transform notify ") << "suppressed counts as supplied: no raw read";
    // t_gamepad still reports 200; the sampler zeroes it before the transform sees it.
    EXPECT_EQ(transform_seen.left_trigger, 0u);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, 0);
    EXPECT_EQ(pad.sticks[0], 0x80);
    suppressed_answer = 0;
    // Removal takes effect through the next sample, which has to deliver the neutral frame the
    // transform owes.
    ASSERT_TRUE(mod_pad_transform_set(0, nullptr));
    trace.clear();
    ASSERT_TRUE(controller_source_sample_pad(ops, 0, &pad));
    EXPECT_EQ(trace, "source read raw gamepad transform report ") << "the removed transform's neutral frame";
    // The host still holds a button (0xFFFE), so 0xFFFF can only be the neutral frame.
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, 0);

    // A mod source: its buttons AND the host's; removing it gives one release, then the host pad.
    ASSERT_TRUE(mod_controller_source_set(0, test_source));
    source_answer = ModControllerState{28, 0xBFFF, 1, 2, 3, 4, 1};
    mod_controller_cache_invalidate();
    trace.clear();
    ASSERT_TRUE(controller_source_sample_pad(ops, 0, &pad));
    EXPECT_EQ(trace, "source read with_input gamepad transform report ") << "a source's pad counts as supplied";
    // Host 0xFFFE AND source 0xBFFF: both buttons are held.
    EXPECT_EQ(pad.buttons, 0xBFFE);
    ASSERT_TRUE(mod_controller_source_set(0, nullptr));
    mod_controller_cache_invalidate();
    trace.clear();
    ASSERT_TRUE(controller_source_sample_pad(ops, 0, &pad));
    // The release replaces the whole sample: neither the host pad nor the transform slot is
    // consulted in this frame.
    EXPECT_EQ(trace, "source neutral report ");
    EXPECT_EQ(pad.buttons, 0xFFFF);
    mod_controller_cache_invalidate();
    trace.clear();
    ASSERT_TRUE(controller_source_sample_pad(ops, 0, &pad));
    EXPECT_EQ(trace, "source read raw gamepad transform report ") << "no transform: the pad stays";
    // The release lasted one frame, so the host's held button is back.
    EXPECT_EQ(pad.buttons, 0xFFFE);
    controls_reset();
}

TEST(ControllerSource, FrameDecisionsAreClearOnlyWhenAllTenAreZero) {
    uint32_t d[10] = {};
    EXPECT_TRUE(frame_decision_all_clear(d));
    for (int i = 0; i < 10; ++i) {
        // Set one at a time and cleared again, so each of the ten entries has to block the result
        // by itself, the last one included.
        d[i] = 1;
        EXPECT_FALSE(frame_decision_all_clear(d)) << i;
        d[i] = 0;
    }
}

}  // namespace
