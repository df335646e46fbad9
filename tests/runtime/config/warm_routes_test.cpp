/*
 * Pins down how game.toml text becomes warm CD routes and cycle-scale gate predicates in a
 * GameDefaults record, and with which message bad text is rejected. load parses a string into a
 * fresh record, and error_of runs the same path but turns an exception into its text, so that
 * rejections fit in tables. Small generators build lists exactly at a limit or one past it. One
 * test also hands a parsed route to the CD-ROM controller, whose state is global and is reset
 * around the test.
 */
#include "runtime/config/warm_routes.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/config/game_defaults.h"

namespace {

// Lets parser exceptions through. The record is local, so a failed load gives the caller nothing
// half-filled.
GameDefaults load(const std::string& text) {
    GameDefaults d;
    game_config_parse_defaults(d, parse_toml_text(text), "/proj");
    return d;
}

// Text that is wrongly accepted yields "<accepted>", which matches no expected message and so
// fails the test. The exception's type is lost here; tests that care about it use EXPECT_THROW.
std::string error_of(const std::string& text) {
    try {
        load(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<accepted>";
}

// Each route needs its own arm_lba: they all start with LBA 1, and two routes with the same arm
// and first LBA are refused as duplicates. With a constant arm, routes(16) could not be accepted.
std::string routes(int count, int first_arm = 100) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(first_arm + i) + "\nlbas = [1, 2]\n";
    return s;
}

// lba_list(3) gives "[0, 1, 2]". The entries are in range, so a rejection can come just from the
// count.
std::string lba_list(int count) {
    std::string s = "[";
    for (int i = 0; i < count; ++i) s += std::to_string(i) + (i + 1 < count ? ", " : "");
    return s + "]";
}

// Addresses rise by 4 from 0x100, which keeps them aligned for the default size of 4; gates(9)
// therefore fails for its count alone. TOML allows the trailing comma in an array.
std::string gates(int count) {
    std::string s = "[timing]\nguest_cycle_scale_gate = [";
    for (int i = 0; i < count; ++i) s += "{addr = " + std::to_string(0x100 + 4 * i) + ", value = 1},";
    return s + "]\n";
}

}  // namespace

TEST(WarmCdRoutes, ReadsRoutesInOrderWithDefaults) {
    // The single-table form prints a deprecation warning. Capturing it keeps the test output clear
    // and allows an exact comparison, so a second warning would fail.
    testing::internal::CaptureStderr();
    const GameDefaults d = load(
        "[runtime]\ninstant_max_per_frame = 8\n"
        "warm_cd_route = {arm_lba = 500, lbas = [600, 601]}\n"
        "[[runtime.warm_cd_routes]]\narm_lba = 500\nlbas = [700]\ninstant_max_per_frame = 4096\n"
        "[[runtime.warm_cd_routes]]\narm_lba = 501\nlbas = [600]\ninstant_max_per_frame = 1\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tanvelisk: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    // Routes 0 and 1 share arm 500, and routes 0 and 2 share first LBA 600. Both are allowed,
    // since just the pair of arm and first LBA has to be unique.
    ASSERT_EQ(d.warm_cd_routes.size(), 3u);
    const WarmCdRoute& first = d.warm_cd_routes[0];
    EXPECT_EQ(first.arm_lba, 500);
    EXPECT_EQ(std::vector<int32_t>(first.lbas, first.lbas + first.count), (std::vector<int32_t>{600, 601}));
    // The 8 set under [runtime] goes to d.instant_max_per_frame and does not become the default of
    // a route that omits its own key.
    EXPECT_EQ(first.rate, 32) << "instant_max_per_frame's default";
    EXPECT_EQ(d.warm_cd_routes[1].rate, 4096);
    EXPECT_EQ(d.warm_cd_routes[2].rate, 1);
    EXPECT_EQ(d.instant_max_per_frame, 8u);

    EXPECT_EQ(load(routes(16)).warm_cd_routes.size(), 16u);
    const std::string full = "[[runtime.warm_cd_routes]]\narm_lba = 0x7FFFFFFF\nlbas = " + lba_list(64) + "\n";
    // Copied by value because the record returned by load is gone at the end of this statement.
    const WarmCdRoute widest = load(full).warm_cd_routes.at(0);
    EXPECT_EQ(widest.count, 64);
    EXPECT_EQ(widest.arm_lba, 0x7FFFFFFF);
}

// The record a game.toml entry gives is the one the controller's route table keeps.
TEST(WarmCdRoutes, TheParsedRouteIsTheControllersRecord) {
    const GameDefaults d = load("[[runtime.warm_cd_routes]]\narm_lba = 9\nlbas = [10, 11, 12]\ninstant_max_per_frame = 5\n");
    ASSERT_EQ(d.warm_cd_routes.size(), 1u);
    const WarmCdRoute& r = d.warm_cd_routes[0];
    // Empties the global route table, so the route added next lands in slot 0, where the test
    // looks for it.
    cdrom_reset();
    ASSERT_EQ(cdrom_warm_route_add(r.arm_lba, r.lbas, r.count, r.rate), 1);
    const WarmCdRoute& kept = g_cdrom.routes[0];
    EXPECT_EQ(kept.arm_lba, r.arm_lba);
    EXPECT_EQ(kept.count, r.count);
    EXPECT_EQ(kept.rate, r.rate);
    EXPECT_EQ(std::vector<int32_t>(kept.lbas, kept.lbas + kept.count), std::vector<int32_t>(r.lbas, r.lbas + r.count));
    cdrom_reset();
}

TEST(WarmCdRoutes, RejectedRoutes) {
    struct Case { std::string toml; std::string message; };
    // Messages are matched in full, including which entry and value is named. For [5, 0x80000000,
    // -1] the first bad LBA is reported, in decimal. Lists [9, 10] and [9] under one arm clash
    // because just the first LBA is compared. In the last row the deprecated route is already
    // stored, so entry 0 of the array is the duplicate.
    const Case cases[] = {
        {routes(17), "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = 5", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [1]}, 3]", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[[runtime.warm_cd_routes]]\nlbas = [1]", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]", "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []", "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = " + lba_list(65),
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5, 0x80000000, -1]",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 0",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 0"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [9, 10]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [9]",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 1 / first LBA 9"},
        {"[runtime]\nwarm_cd_route = {arm_lba = 7}", "[runtime.warm_cd_route] arm_lba and lbas are required"},
        {"[runtime]\nwarm_cd_route = {arm_lba = 7, lbas = [3]}\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [3, 4]",
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 7 / first LBA 3"},
    };
    for (const Case& c : cases) {
        // Rows with the deprecated key also print a warning, which is dropped here. Google Test
        // allows one stderr capture at a time, so each must be ended before the next row starts.
        testing::internal::CaptureStderr();
        EXPECT_EQ(error_of(c.toml), c.message) << c.toml;
        testing::internal::GetCapturedStderr();
    }
    EXPECT_THROW(load("[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = ['1']"), toml::type_error);
    EXPECT_THROW(load("[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = 1"), toml::type_error);
}

TEST(WarmCdRoutes, ParseAppendsToTheGivenRecord) {
    GameDefaults d;
    const toml::value t = parse_toml_text("arm_lba = 3\nlbas = [4]\n");
    warm_cd_routes_parse(d, t, "ctx");
    ASSERT_EQ(d.warm_cd_routes.size(), 1u);
    try {
        warm_cd_routes_parse(d, t, "ctx");
        // Without this line, a duplicate that raised no exception would pass unnoticed.
        ADD_FAILURE() << "duplicate accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ctx duplicates route arm 3 / first LBA 4");
    }
    // The refused route must not have been appended before the check threw.
    EXPECT_EQ(d.warm_cd_routes.size(), 1u);
}

// A single inline table works in place of an array. An omitted size becomes 4 and an omitted mask
// covers all 32 bits.
TEST(CycleScaleGate, PredicatesWithDefaults) {
    GameDefaults d = load("[timing]\nguest_cycle_scale_gate = {addr = 0x80001000, value = 7}\n");
    ASSERT_EQ(d.guest_cycle_scale_gate.size(), 1u);
    EXPECT_EQ(d.guest_cycle_scale_gate[0].addr, 0x80001000u);
    EXPECT_EQ(d.guest_cycle_scale_gate[0].size, 4u);
    EXPECT_EQ(d.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
    EXPECT_EQ(d.guest_cycle_scale_gate[0].value, 7u);

    d = load("[timing]\nguest_cycle_scale_gated = true\nguest_cycle_scale_gate = ["
             "{addr = 0x1002, size = 2, mask = 0xFF00, value = 0x1200}, {addr = 0xA07FFFFF, size = 1, value = 0}]\n");
    EXPECT_TRUE(d.guest_cycle_scale_gated);
    // 0xA07FFFFF is odd, which is fine for a size of 1. Its low part, 0x7FFFFF, is one below the
    // 0x800000 that RejectedPredicates refuses.
    ASSERT_EQ(d.guest_cycle_scale_gate.size(), 2u);
    EXPECT_EQ(d.guest_cycle_scale_gate[0].size, 2u);
    EXPECT_EQ(d.guest_cycle_scale_gate[0].mask, 0xFF00u);
    EXPECT_EQ(d.guest_cycle_scale_gate[1].addr, 0xA07FFFFFu);

    // An empty list is valid here, unlike an empty warm_cd_routes.
    EXPECT_TRUE(load("[timing]\nguest_cycle_scale_gate = []\n").guest_cycle_scale_gate.empty());
    EXPECT_EQ(load(gates(8)).guest_cycle_scale_gate.size(), 8u);
}

TEST(CycleScaleGate, RejectedPredicates) {
    const std::string shape = "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
    struct Case { std::string toml; std::string message; };
    // Misaligned addresses, addresses outside main RAM and bad sizes share one message, whereas
    // values that do not fit in 32 bits get one naming the key.
    const Case cases[] = {
        {gates(9), "[timing] guest_cycle_scale_gate: at most 8 predicates"},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x1001, size = 2, value = 0}", shape},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x800000, value = 0}", shape},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x1F800000, value = 0}", shape},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x1000, size = 3, value = 0}", shape},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x1000, size = 0, value = 0}", shape},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x1000, mask = 0x100000000, value = 0}",
         "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
        {"[timing]\nguest_cycle_scale_gate = {addr = -4, value = 0}",
         "[timing] guest_cycle_scale_gate: addr must be 0..0xFFFFFFFF"},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x1000, value = 0x100000000}",
         "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.toml), c.message) << c.toml;
    // Missing required keys and wrong types are the TOML reader's own errors.
    EXPECT_THROW(load("[timing]\nguest_cycle_scale_gate = {addr = 0x1000}"), std::out_of_range);
    EXPECT_THROW(load("[timing]\nguest_cycle_scale_gate = {addr = '0x1000', value = 1}"), toml::type_error);
    EXPECT_THROW(load("[timing]\nguest_cycle_scale_gate = 5"), toml::type_error);
}

TEST(CycleScaleGate, ParseReadsOneKey) {
    const toml::value t = parse_toml_text("addr = 4294967295\nneg = -1\n");
    // TOML integers are signed 64-bit, so the largest unsigned 32-bit value arrives intact and -1
    // can be refused instead of wrapping round to it.
    EXPECT_EQ(cycle_scale_gate_parse(t, "addr"), 0xFFFFFFFFu);
    EXPECT_THROW(cycle_scale_gate_parse(t, "neg"), std::runtime_error);
    EXPECT_THROW(cycle_scale_gate_parse(t, "size"), std::out_of_range);
}
