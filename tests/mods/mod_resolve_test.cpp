/*
 * Resolves small in-memory mod catalogs into a plan and checks the result: the ok flag, the error
 * list, package order, plan text and fingerprint. Each test fills a local ModPackageManager
 * through the testlib helpers, edits its selections, then resolves; the returned ModResolution
 * holds its own selection, apart from the live one. Built-in resolvers and plug-ins are registered
 * through free functions outside the manager, so they use names under test.resolve. Errors are
 * compared as whole vectors, so their wording, number and order all matter.
 */
#include <gtest/gtest.h>

#include <functional>

#include "mod_plan_testlib.h"
#include "mods/mod_plan_text.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_resolution.h"
#include "mods/mod_selection_query.h"
#include "mods_testlib.h"

using namespace TanveliskV4;

namespace {

// Keeps the plan's order, so comparing the result checks ordering as well as membership. The
// entries are pointers that are dereferenced here, so whatever owns the packages must still be
// alive.
std::vector<std::string> package_ids(const ModResolution& r) {
    std::vector<std::string> ids;
    for (const ModPackage* p : r.packages) ids.push_back(p->id);
    return ids;
}

// Registering a plug-in id takes an activate function; the collision test looks only at the
// resolved plan, so an empty body is enough.
void plugin_noop() {}

}  // namespace

TEST(ModResolve, EmptyCatalogNamesOnlyTheDisc) {
    ModPackageManager m;
    ModResolution r = resolve_for(m);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.errors.empty() && r.packages.empty() && r.patches.empty() && r.overlays.empty() &&
                r.derived_discs.empty() && r.plugins.empty() && r.resources.empty());
    EXPECT_EQ(mod_plan_text(r, "", r.selection), "source_disc=\n");
    // A plan with nothing in it still has a fingerprint. Only a failed resolution leaves it empty,
    // so an empty string can't be read as "no mods".
    EXPECT_EQ(r.fingerprint, "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b");
}

TEST(ModResolve, WorkedExamplePlanText) {
    ModPackageManager m;
    ModPackage& p = plan_package(m, "p");
    add_int_option(p, "f", "n", 0);
    add_literal_patch(p, "f", MOD_TARGET_MAIN_EXE, 0x100, "3c028001", "3c028002");
    m.selections["p"].features["f"].values["n"] = "2";
    const std::string disc(64, 'd');

    ModResolution r = resolve_for(m, disc);
    ASSERT_TRUE(r.ok) << joined_errors(r);
    // The value line shows the stored 2, not the default 0. In the patch line the address 0x100 is
    // printed as hex without a prefix, then come the expected bytes, the replacement bytes, and
    // the package and feature that own the patch.
    EXPECT_EQ(mod_plan_text(r, disc, r.selection),
              "source_disc=" + disc + "\np@1.0.0\nfeature:f=enabled\nfeature:f:n=2\nmain_exe@100:3c028001>3c028002:p:f\n");
    EXPECT_EQ(r.fingerprint, "16e9c3d6399abf634af36501b1e3e95962a2eafa6d36cbc22b32c4f942e02490");
    EXPECT_EQ(r.selection, m.selections);

    // Option reads through the resolution keep the value the plan was built with.
    m.selections["p"].features["f"].values["n"] = "7";
    // The live selection now says 7, but the resolution answers from the selection it carries, so
    // a later settings change can't alter a plan already built. An unknown package reads as an
    // empty string.
    EXPECT_EQ(mod_feature_option_get(m, r, "p", "f", "n"), "2");
    EXPECT_EQ(mod_feature_option_get(m, r, "nothere", "f", "n"), "");
}

// Covers which packages enter the plan for a given game, executable and disc. A row expects either
// errors or packages; a row with neither means the package was left out silently.
TEST(ModResolve, EnabledSetAndTargets) {
    struct Case {
        const char* name;
        std::function<void(ModPackageManager&)> setup;
        std::string game, exe, disc;
        std::vector<std::string> errors;
        std::vector<std::string> packages;
    };
    const Case cases[] = {
        {"pinned version not installed", [](ModPackageManager& m) { plan_package(m, "a"); m.selections["a"].version = "2.0.0"; },
         "GAME", "EXE", "", {"selected package/version is not installed: a"}, {}},
        {"selection entry of a package never installed is ignored",
         [](ModPackageManager& m) { m.selections["gone"].enabled = true; }, "GAME", "EXE", "", {}, {}},
        {"another game", [](ModPackageManager& m) { plan_package(m, "a").targets[0].game_id = "OTHER"; },
         "GAME", "EXE", "", {"package does not target this game/image: a"}, {}},
        {"'*' matches every game, executable and disc", [](ModPackageManager& m) { plan_package(m, "a"); },
         "ANY", "X", "Y", {}, {"a"}},
        {"a disc digest does not match an empty disc identity",
         [](ModPackageManager& m) { plan_package(m, "a").targets[0].disc_sha256 = "abc"; },
         "GAME", "EXE", "", {"package does not target this game/image: a"}, {}},
        {"a disc digest matches that disc",
         [](ModPackageManager& m) { plan_package(m, "a").targets[0].disc_sha256 = "abc"; }, "GAME", "EXE", "abc", {}, {"a"}},
        {"an executable digest must match", [](ModPackageManager& m) { plan_package(m, "a").targets[0].exe_sha256 = "e"; },
         "GAME", "EXE", "", {"package does not target this game/image: a"}, {}},
        {"the first matching target counts",
         [](ModPackageManager& m) {
             ModPackage& p = plan_package(m, "a");
             // The non-matching target goes in front of the "*" one from plan_package, so the
             // resolver has to look past a failed first entry rather than reject the package
             // there.
             p.targets.insert(p.targets.begin(), ModTarget{"OTHER", "", ""});
         },
         "GAME", "EXE", "", {}, {"a"}},
        {"no enabled feature: inactive, targets not examined",
         [](ModPackageManager& m) {
             plan_package(m, "a").targets[0].game_id = "OTHER";
             // The first two values are enabled and enabled_set. With enabled_set true the stored
             // "off" counts; without it the feature would fall back to its default, which is on.
             m.selections["a"].features["f"] = {false, true, {}, {}};
         },
         "GAME", "EXE", "", {}, {}},
        {"default-enabled feature without a selection entry is active",
         [](ModPackageManager& m) { plan_package(m, "a"); }, "GAME", "EXE", "", {}, {"a"}},
        {"package-style package follows its switch",
         [](ModPackageManager& m) {
             // Package-style packages start switched off: a has no selection entry and stays out
             // without an error, while b is in because its own switch is set.
             catalog_add(m, "a", "1.0.0", true).targets.push_back({"*", "", ""});
             catalog_add(m, "b", "1.0.0", true).targets.push_back({"*", "", ""});
             m.selections["b"].enabled = true;
         },
         "GAME", "EXE", "", {}, {"b"}},
    };
    for (const Case& c : cases) {
        ModPackageManager m;
        c.setup(m);
        ModResolution r = m.resolve(c.game, c.exe, c.disc, false);
        EXPECT_EQ(r.errors, c.errors) << c.name;
        // The ok flag must agree with the error list in each row, so callers may test either one.
        EXPECT_EQ(r.ok, c.errors.empty()) << c.name;
        EXPECT_EQ(package_ids(r), c.packages) << c.name;
    }
}

TEST(ModResolve, ValidationMessages) {
    // The registration may be refused if the name is already taken, for example when the test is
    // repeated in one process; finding the resolver is then just as good.
    ASSERT_TRUE(mod_resolver_register("test.resolve.valid", [](auto&&...) { return true; }) ||
                mod_resolver_find("test.resolve.valid"));
    struct Case {
        const char* name;
        std::function<void(ModPackageManager&)> setup;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"dependency not enabled",
         [](ModPackageManager& m) {
             plan_package(m, "a").dependencies.push_back({"b", "*"});
             plan_package(m, "b");
             // Here b is installed but off, which has its own message. The next row has b enabled
             // at 1.0.0, outside ^2.0.0, and so reports the version range instead.
             m.selections["b"].features["f"] = {false, true, {}, {}};
         },
         {"a requires enabled package b"}},
        {"dependency at the wrong version",
         [](ModPackageManager& m) {
             plan_package(m, "a").dependencies.push_back({"b", "^2.0.0"});
             plan_package(m, "b");
         },
         {"a requires b ^2.0.0"}},
        {"dependency met", [](ModPackageManager& m) {
             plan_package(m, "a").dependencies.push_back({"b", ">=1.0.0"});
             plan_package(m, "b");
         }, {}},
        {"conflicts named both ways",
         [](ModPackageManager& m) {
             plan_package(m, "a").conflicts.push_back("b");
             // Each package that lists the other adds its own line, so one mutual conflict gives
             // two errors. c is not in the catalog, so naming it adds nothing.
             plan_package(m, "b").conflicts = {"a", "c"};
         },
         {"a conflicts with b", "b conflicts with a"}},
        {"constraint",
         [](ModPackageManager& m) {
             ModPackage& a = plan_package(m, "a");
             add_feature(a, "g");
             add_requires(a, "f", "g");
         },
         {"a/f: requires g to be enabled"}},
        {"invalid stored value of an enabled feature",
         [](ModPackageManager& m) {
             ModPackage& a = plan_package(m, "a");
             add_int_option(a, "f", "n", 1);
             add_feature(a, "off");
             add_int_option(a, "off", "k", 1);
             m.selections["a"].features["f"].values["n"] = "99";
             m.selections["a"].features["off"].values["k"] = "99";   // feature disabled: not checked
         },
         {"a/f: invalid value for n"}},
        {"invalid package-level value of a package-style package",
         [](ModPackageManager& m) {
             ModPackage& a = catalog_add(m, "a", "1.0.0", true);
             a.targets.push_back({"*", "", ""});
             // The options of a package-style package hang on a feature called "legacy", but their
             // stored values sit in the package's own values map. The error still names a/legacy.
             add_int_option(a, "legacy", "n", 1);
             m.selections["a"].enabled = true;
             m.selections["a"].values["n"] = "x";
         },
         {"a/legacy: invalid value for n"}},
        {"unavailable built-in resolver", [](ModPackageManager& m) { plan_package(m, "a").resolver = "builtin:test.resolve.none"; },
         {"a: built-in resolver is unavailable: test.resolve.none"}},
        {"available built-in resolver", [](ModPackageManager& m) { plan_package(m, "a").resolver = "builtin:test.resolve.valid"; },
         {}},
        {"dependency cycle",
         [](ModPackageManager& m) {
             // A loop of two packages is reported once, under a, not once for each member.
             plan_package(m, "a").dependencies.push_back({"b", "*"});
             plan_package(m, "b").dependencies.push_back({"a", "*"});
         },
         {"dependency cycle includes a"}},
    };
    for (const Case& c : cases) {
        ModPackageManager m;
        c.setup(m);
        ModResolution r = resolve_for(m);
        EXPECT_EQ(r.errors, c.errors) << c.name;
        EXPECT_EQ(r.ok, c.errors.empty()) << c.name;
        if (!c.errors.empty()) {
            // Packages and fingerprint are emptied on failure, so a caller that ignores ok finds
            // no half-built plan to use.
            EXPECT_TRUE(r.packages.empty() && r.fingerprint.empty()) << c.name;
        }
    }
}

TEST(ModResolve, DependenciesComeBeforeTheirDependents) {
    ModPackageManager m;
    // The missing dependency comes last so that pop_back below removes exactly that one and leaves
    // c and b.
    plan_package(m, "a").dependencies = {{"c", "*"}, {"b", "*"}, {"missing-but-reported", "*"}};
    plan_package(m, "b");
    plan_package(m, "c").dependencies = {{"b", "*"}};
    plan_package(m, "d");
    ModResolution r = resolve_for(m);
    EXPECT_EQ(r.errors, std::vector<std::string>{"a requires enabled package missing-but-reported"});

    m.packages["a"]["1.0.0"].dependencies.pop_back();
    r = resolve_for(m);
    ASSERT_TRUE(r.ok) << joined_errors(r);
    // b needs nothing, c needs b, and a needs both, so b, c, a is forced although a lists c first
    // and sorts before both. The unrelated d follows.
    EXPECT_EQ(package_ids(r), (std::vector<std::string>{"b", "c", "a", "d"}));
}

TEST(ModResolve, AnyErrorEmptiesThePlanButKeepsIssuesAndAutoEnabled) {
    mod_plugin_register_activate("test.resolve.shared", plugin_noop);
    ModPackageManager m;
    ModPackage& a = plan_package(m, "a");
    add_literal_patch(a, "f", MOD_TARGET_MAIN_EXE, 0x100, "00", "01");
    add_plugin_record(a, "f", "test.resolve.shared");
    add_requirement(a, "f", "b", "x");
    ModPackage& b = plan_package(m, "b");
    // Feature x is off by default and the player never chose it, so its plug-in can collide only
    // after the requirement of a/f has switched it on.
    add_feature(b, "x");
    add_plugin_record(b, "x", "test.resolve.shared");   // switched on by a's requirement

    ModResolution r = resolve_for(m);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, std::vector<std::string>{"b/x collides at plugin:test.resolve.shared with a/f"});
    EXPECT_TRUE(r.packages.empty() && r.patches.empty() && r.overlays.empty() && r.derived_discs.empty() &&
                r.plugins.empty() && r.resources.empty() && r.fingerprint.empty() && r.selection.empty());
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].key, "plugin:test.resolve.shared");
    // Read in pairs, the string says that b/x is the feature reported and a/f the one that already
    // held the plug-in id.
    EXPECT_EQ(r.issues[0].package_id + r.issues[0].feature_id + r.issues[0].other_package_id + r.issues[0].other_feature_id,
              "bxaf");
    // The selection is emptied on failure but this record stays, and it is what shows that b/x
    // took part only because a/f required it.
    ASSERT_EQ(r.auto_enabled.size(), 1u);
    EXPECT_EQ(r.auto_enabled[0], (ModAutoEnabled{"b", "x", "a", "f"}));

    // A requirement that cannot be met stops before the plan phase with its issue.
    m.packages["a"]["1.0.0"].requirements[0].requires_feature = "nothere";
    r = resolve_for(m);
    EXPECT_FALSE(r.ok);
    // Only the requirement issue remains. With the required feature unknown, b/x is never switched
    // on, so the earlier plug-in collision can't occur.
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].key, "requirement:b/nothere");
    EXPECT_TRUE(r.packages.empty() && r.plugins.empty());
}

TEST(ModResolve, PlanTextLines) {
    ModPackageManager m;
    ModPackage& p = plan_package(m, "p");
    add_int_option(p, "f", "n", 3);
    add_feature(p, "g");
    add_int_option(p, "g", "k", 1);
    ModPatchField field;
    field.offset = 1;
    field.replace = hx("ff");
    // A patch with fields checks all its guard bytes but writes only the listed ones. Here 0000 is
    // expected at 0x10, and the single field puts ff at offset 1, which the text shows as
    // owned=1=ff followed by a comma.
    add_literal_patch(p, "f", MOD_TARGET_DISC_USER, 0x10, "0000", "").fields = {field};
    // The disabled feature g gets its lines too, including its option value, so the text covers
    // the whole package and not just what is switched on.
    const std::string expected =
        "source_disc=\np@1.0.0\nfeature:f=enabled\nfeature:f:n=3\nfeature:g=disabled\nfeature:g:k=1\n"
        "sparse_disc_user@10:guard=0000:owned=1=ff,:p:f\n";

    ModResolution r = resolve_for(m);
    ASSERT_TRUE(r.ok) << joined_errors(r);
    EXPECT_EQ(mod_plan_text(r, "", r.selection), expected);
    // A value equal to the default gives the same line whether stored or not.
    m.selections["p"].features["f"].values["n"] = "3";
    ModResolution stored = resolve_for(m);
    EXPECT_EQ(mod_plan_text(stored, "", stored.selection), expected);
    EXPECT_EQ(stored.fingerprint, r.fingerprint);
    m.selections["p"].features["f"].values["n"] = "4";
    // A real change from 3 to 4 must move the fingerprint, otherwise two differently configured
    // plans would look equal.
    EXPECT_NE(resolve_for(m).fingerprint, r.fingerprint);
}
