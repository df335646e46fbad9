#include <gtest/gtest.h>

#include "mods/mod_manifest_features.h"
#include "mods/mod_requirements.h"
#include "mods/mod_selection_query.h"
#include "mods_testlib.h"

using namespace TanveliskV4;

namespace {

struct Effective {
    ModSelectionMap selection;
    std::vector<ModAutoEnabled> auto_enabled;
    std::vector<ModIssue> issues;
    std::vector<std::string> messages;
};

Effective effective(const ModPackageManager& m) {
    Effective e;
    e.selection = mod_effective_selection(m, &e.auto_enabled, &e.issues, &e.messages);
    return e;
}

bool on_in(const ModPackageManager& m, const ModSelectionMap& e, const std::string& package, const std::string& feature) {
    const ModPackage* p = mod_catalog_find(m.packages, package, mod_selection_of(e, package).version);
    const ModFeature* f = p ? find_feature_record(p->features, feature) : nullptr;
    return f && mod_feature_enabled_under(*p, mod_selection_of(e, package), *f);
}

}  // namespace

TEST(ModRequirements, SwitchesRequiredFeaturesOnInACopy) {
    ModPackageManager m;
    ModPackage& a = catalog_add(m, "a", "1.0.0");
    add_feature(a, "a", true);
    add_feature(a, "a2", true);
    add_feature(a, "gated", true);
    add_bool_option(a, "gated", "use");
    add_requirement(a, "a", "b", "x");
    add_requirement(a, "a2", "b", "x");   // the same B/x again: a separate tuple, nothing to do
    add_requirement(a, "gated", "b", "y").conditions = {{"use", "true"}};   // inactive: use is false
    ModPackage& b = catalog_add(m, "b", "1.0.0");
    add_feature(b, "x");
    add_feature(b, "y");
    add_feature(b, "z", true);

    // No requirements anywhere: equal to the selection, vectors untouched.
    ModPackageManager plain;
    add_feature(catalog_add(plain, "p", "1.0.0"), "f");
    plain.selections["p"].features["f"] = {true, true, {}, {}};
    Effective none = effective(plain);
    EXPECT_EQ(none.selection, plain.selections);
    EXPECT_TRUE(none.auto_enabled.empty() && none.issues.empty() && none.messages.empty());

    m.selections["b"].version = "";
    const ModSelectionMap live = m.selections;
    Effective e = effective(m);
    EXPECT_EQ(m.selections, live);   // the live selection never changes
    EXPECT_TRUE(on_in(m, e.selection, "b", "x"));
    EXPECT_TRUE(e.selection["b"].features["x"].enabled_set);
    EXPECT_FALSE(on_in(m, e.selection, "b", "y"));
    ASSERT_EQ(e.auto_enabled.size(), 1u);
    EXPECT_EQ(e.auto_enabled[0], (ModAutoEnabled{"b", "x", "a", "a"}));
    EXPECT_TRUE(e.issues.empty());
    EXPECT_TRUE(mod_feature_is_required(m, "b", "x"));
    EXPECT_FALSE(mod_feature_is_required(m, "b", "y"));
    EXPECT_FALSE(mod_feature_is_required(m, "b", "z"));   // on by default: not "required"

    // The required feature already on (by the player): nothing recorded.
    m.selections["b"].features["x"] = {true, true, {}, {}};
    Effective already = effective(m);
    EXPECT_TRUE(already.auto_enabled.empty());
    EXPECT_FALSE(mod_feature_is_required(m, "b", "x"));

    // The condition met: y goes on as well.
    m.selections["a"].features["gated"].values["use"] = "true";
    Effective gated = effective(m);
    ASSERT_EQ(gated.auto_enabled.size(), 1u);
    EXPECT_EQ(gated.auto_enabled[0], (ModAutoEnabled{"b", "y", "a", "gated"}));

    // Out vectors are appended to, never cleared.
    std::vector<ModAutoEnabled> kept{{"k", "k", "k", "k"}};
    mod_effective_selection(m, &kept, nullptr, nullptr);
    EXPECT_EQ(kept.size(), 2u);
}

TEST(ModRequirements, ChainsRunInOneOrTwoPasses) {
    // A -> B/x -> C/y, where x's own package requirement needs C/y. With B after A in id order
    // both go on in the first pass; with B before A, x goes on after B was walked, so y needs a
    // second pass. Either way the result is the same.
    for (const auto& [first, second] : {std::pair<std::string, std::string>{"a", "b"}, {"b", "a"}}) {
        ModPackageManager m;
        const std::string A = first == "a" ? "a" : "b", B = first == "a" ? "b" : "a";
        ModPackage& pa = catalog_add(m, A, "1.0.0");
        add_feature(pa, "start", true);
        add_requirement(pa, "start", B, "x");
        ModPackage& pb = catalog_add(m, B, "1.0.0");
        add_feature(pb, "x");
        add_requirement(pb, "x", "c", "y");
        add_feature(catalog_add(m, "c", "1.0.0"), "y");
        Effective e = effective(m);
        EXPECT_TRUE(on_in(m, e.selection, B, "x")) << A << " then " << B;
        EXPECT_TRUE(on_in(m, e.selection, "c", "y")) << A << " then " << B;
        ASSERT_EQ(e.auto_enabled.size(), 2u);
        EXPECT_EQ(e.auto_enabled[0], (ModAutoEnabled{B, "x", A, "start"}));
        EXPECT_EQ(e.auto_enabled[1], (ModAutoEnabled{"c", "y", B, "x"}));
        EXPECT_TRUE(e.issues.empty());
    }
}

TEST(ModRequirements, FailuresAreReportedOnceWithTheirReasons) {
    ModPackageManager m;
    ModPackage& a = catalog_add(m, "a", "1.0.0");
    add_feature(a, "f", true);
    add_requirement(a, "f", "missing", "x");
    add_requirement(a, "f", "old", "x", ">=2.0.0");
    add_requirement(a, "f", "pinned", "x");
    add_requirement(a, "f", "b", "nofeature");
    add_requirement(a, "f", "b", "bad");
    add_feature(a, "later");
    add_requirement(a, "later", "missing", "x");
    for (const char* v : {"1.5.0", "2.1.0"}) add_feature(catalog_add(m, "old", v), "x");
    m.selections["old"].version = "1.5.0";
    add_feature(catalog_add(m, "pinned", "1.0.0"), "x");
    m.selections["pinned"].version = "3.0.0";
    ModPackage& b = catalog_add(m, "b", "1.0.0");
    add_feature(b, "bad");
    add_requires(b, "bad", "ghost");
    // z switches a/later on in the first pass, so a second pass runs over a's requirements.
    ModPackage& z = catalog_add(m, "z", "1.0.0");
    add_feature(z, "on", true);
    add_requirement(z, "on", "a", "later");

    Effective e = effective(m);
    const std::vector<std::string> expect = {
        "a/f requires missing/x, but package missing is not in this build's mod catalog",
        "a/f requires old/x, but old 1.5.0 does not satisfy >=2.0.0",
        "a/f requires pinned/x, but the selected version of pinned is not installed",
        "a/f requires b/nofeature, but b 1.0.0 has no feature nofeature",
        "a/f requires b/bad, but bad: has an invalid feature requirement",
        "a/later requires missing/x, but package missing is not in this build's mod catalog",
    };
    EXPECT_EQ(e.messages, expect);
    ASSERT_EQ(e.issues.size(), expect.size());
    EXPECT_EQ(e.issues[0].message, expect[0]);
    EXPECT_EQ(e.issues[0].key, "requirement:missing/x");
    EXPECT_EQ(e.issues[0].package_id, "a");
    EXPECT_EQ(e.issues[0].feature_id, "f");
    EXPECT_EQ(e.issues[0].other_package_id, "missing");
    EXPECT_EQ(e.issues[0].other_feature_id, "x");
    EXPECT_FALSE(on_in(m, e.selection, "b", "bad"));   // a failed switch leaves E as it was
    EXPECT_FALSE(e.selection.count("b"));
    ASSERT_EQ(e.auto_enabled.size(), 1u);
    EXPECT_EQ(e.auto_enabled[0], (ModAutoEnabled{"a", "later", "z", "on"}));

    // Pinning the newer installed version meets the version requirement.
    m.selections["old"].version = "2.1.0";
    Effective newer = effective(m);
    EXPECT_EQ(newer.messages.size(), expect.size() - 1);
    EXPECT_TRUE(on_in(m, newer.selection, "old", "x"));
}
