/*
 * Builds a small package in each test and drives the three operations on feature rules: switching
 * on what a feature requires, switching off what has lost its requirement, and checking the
 * constraint list. The first two edit the ModSelection they are given, so the tests read the
 * result back from it. The check gets an empty selection, so features fall back to their declared
 * defaults, and it answers through a feature id and a message. Strings preset to a marker value
 * show when an output was left alone.
 */
#include <gtest/gtest.h>

#include "mods/mod_constraints.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_selection_query.h"
#include "mods_testlib.h"

using namespace TanveliskV4;

namespace {

// An id with no record counts as off; the null test must come first because f is dereferenced
// after it.
bool on(const ModPackage& p, const ModSelection& s, const std::string& feature) {
    const ModFeature* f = find_feature_record(p.features, feature);
    return f && mod_feature_enabled_under(p, s, *f);
}

ModConstraint ordered(const std::string& feature, std::vector<std::string> options) {
    ModConstraint c;
    c.feature = feature;
    c.kind = MOD_CONSTRAINT_ORDERED_INTEGER;
    c.options = std::move(options);
    return c;
}

}  // namespace

TEST(ModConstraints, EnablingFollowsRequirementsThroughCycles) {
    ModPackageManager m;
    ModPackage& p = catalog_add(m, "pkg", "1.0.0");
    add_feature(p, "a");
    add_feature(p, "b");
    add_feature(p, "c");
    add_bool_option(p, "c", "mode");
    add_requires(p, "a", "b");
    add_requires(p, "b", "a");
    add_requires(p, "b", "c", "mode", "true");

    ModSelection w;
    std::set<std::string> visited;
    std::string message = "untouched";
    // The same visited set is passed to the second call below, so it has to come back empty or a
    // would look already visited there.
    ASSERT_TRUE(mod_feature_enable_requirements(p, w, "a", visited, &message));
    EXPECT_TRUE(visited.empty());   // the set holds the current chain only
    EXPECT_EQ(message, "untouched");
    EXPECT_TRUE(w.features["a"].enabled && w.features["a"].enabled_set);   // through b, which requires a
    EXPECT_TRUE(w.features["b"].enabled && w.features["b"].enabled_set);
    EXPECT_TRUE(w.features["c"].enabled);
    EXPECT_EQ(w.features["c"].values["mode"], "true");

    // A requirement on a feature that does not exist, or on "legacy", cannot be met.
    add_requires(p, "c", "ghost");
    ModSelection w2;
    // The failure lies three steps down, a to b to c to ghost, and the message names c, the owner
    // of the bad requirement, not the a that was asked for.
    EXPECT_FALSE(mod_feature_enable_requirements(p, w2, "a", visited, &message));
    EXPECT_EQ(message, "c: has an invalid feature requirement");
    EXPECT_TRUE(visited.empty());
}

TEST(ModConstraints, DisablingCascadesInOneCall) {
    ModPackageManager m;
    ModPackage& p = catalog_add(m, "pkg", "1.0.0");
    for (const char* f : {"a", "b", "c", "d"}) add_feature(p, f);
    add_requires(p, "c", "a");   // listed first, so one pass cannot catch both
    add_requires(p, "a", "b");
    ModSelection w;
    // The first value is enabled and the second enabled_set, so a, c and d start as explicitly on
    // and b as explicitly off.
    for (const char* f : {"a", "c", "d"}) w.features[f] = {true, true, {}, {}};
    w.features["b"] = {false, true, {}, {}};
    mod_feature_disable_unsatisfied(p, w);
    EXPECT_FALSE(on(p, w, "a"));
    EXPECT_FALSE(on(p, w, "c"));
    // The cascade clears enabled but leaves the mark that the feature was set.
    EXPECT_TRUE(w.features["c"].enabled_set);
    EXPECT_TRUE(on(p, w, "d"));
}

TEST(ModConstraints, CheckReportsTheFirstFailureAndItsMessage) {
    ModPackageManager m;
    ModPackage& p = catalog_add(m, "pkg", "1.0.0");
    add_feature(p, "a", true);
    add_feature(p, "b", false, "Bee");
    add_feature(p, "c", true);
    add_feature(p, "off");
    // With lo 5 and hi 3, the order lo, hi fails and the order hi, lo holds.
    add_int_option(p, "a", "lo", 5);
    add_int_option(p, "a", "hi", 3);
    add_bool_option(p, "c", "mode").label = "Mode";
    add_bool_option(p, "c", "raw").label = "";

    struct Case {
        const char* what;
        std::vector<ModConstraint> constraints;
        const char* feature;
        const char* message;   // null: every constraint holds
    };
    ModConstraint need_b, need_ghost, need_mode, need_raw, off_needs_b, odd;
    need_b.feature = "a", need_b.kind = MOD_CONSTRAINT_REQUIRES_FEATURE, need_b.requires_feature = "b";
    need_ghost = need_b, need_ghost.requires_feature = "ghost";
    // Each constraint is a copy with some fields replaced, so need_raw still carries the value
    // "true" from need_mode.
    need_mode = need_b, need_mode.requires_feature = "c", need_mode.requires_option = "mode",
    need_mode.requires_value = "true";
    need_raw = need_mode, need_raw.requires_option = "raw";
    off_needs_b = need_b, off_needs_b.feature = "off";
    odd = need_b, odd.kind = 7;
    const Case cases[] = {
        {"two failures: the first wins", {ordered("c", {}), need_b, ordered("a", {"lo", "hi"})}, "a",
         "requires Bee to be enabled"},
        {"ordered first", {ordered("a", {"lo", "hi"}), need_b}, "a", "lo must be less than or equal to hi"},
        {"missing feature shows its id", {need_ghost}, "a", "requires ghost to be enabled"},
        {"option label", {need_mode}, "a", "requires c Mode = true"},
        {"empty label shows the id", {need_raw}, "a", "requires c raw = true"},
        {"disabled owner holds", {off_needs_b}, nullptr, nullptr},
        {"unknown kind", {odd}, "a", "unsupported constraint kind"},
        {"all hold", {ordered("a", {"hi", "lo"})}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The list is replaced whole, so no constraint leaks into the next case.
        p.constraints = c.constraints;
        std::string feature = "kept", message = "kept";
        const bool ok = mod_constraints_check(p, ModSelection{}, feature, message);
        EXPECT_EQ(ok, c.message == nullptr) << c.what;
        EXPECT_EQ(feature, c.feature ? c.feature : "kept") << c.what;
        EXPECT_EQ(message, c.message ? c.message : "kept") << c.what;
    }
}
