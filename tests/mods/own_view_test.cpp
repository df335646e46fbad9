// Own-view mods of a netplay session without mods: which features qualify, the activation for this
// player alone with its lines in key order, a failed activation and a player without mods.
#include "mods/own_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod_plan_testlib.h"
#include "mod_plugin_plan_testlib.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/title_profile.h"
#include "mods_testlib.h"

using namespace TanveliskV4;

namespace {

// The role number picks one flag: 1 local view, 2 input, 3 host output. With 0 all three stay
// false, which is how the cases below get a plug-in without a role.
ModPlanPlugin plug(const std::string& package, const std::string& feature, int role) {
    ModPlanPlugin p;
    p.plugin_id = "x";
    p.package_id = package;
    p.feature_id = feature;
    p.netplay_local_view = role == 1;
    p.netplay_input = role == 2;
    p.netplay_host_output = role == 3;
    return p;
}

// A space follows every key, the last one too, so the expected strings end in a space and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += k + " ";
    return out;
}

void noop() {}

struct Printed {
    bool ok = false;
    std::string error, out, err;
};

// The error text starts as "stale", so a test that finds it empty afterwards has shown that the
// call itself cleared it. Both captures are ended before returning, so later output of the test is
// not swallowed.
Printed own_view() {
    Printed p;
    p.error = "stale";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.ok = netplay_own_view_mods("", &p.error);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// An in-memory catalog as apply leaves it, for game "GAME".
ModRuntime& ready() {
    // The runtime is reached by reference and shared by the tests of the process, so what an
    // earlier test left is reset before the fields are filled in.
    plugin_plan_reset();
    title_profile_reset();
    ModRuntime& rt = mod_runtime();
    rt.game_id = "GAME";
    rt.exe_fingerprint.clear();
    rt.disc_fingerprint.clear();
    rt.stock_disc_path.clear();
    rt.plan_ready = true;
    // These are the plug-in ids that the packages below refer to. Their activation does nothing,
    // so the tests look only at the plan, the flags and the printed lines.
    for (const char* id : {"view.a", "view.b", "pad.in", "plain"}) mod_plugin_register_activate(id, noop);
    return rt;
}

}  // namespace

TEST(OwnView, Candidates) {
    struct Case {
        const char* what;
        ModResolution r;
        const char* keys;
    };
    // The parts name different owners: patches belong to p/f, the overlay to p/g, and a derived
    // disc names only a package. A case therefore chooses which feature is disqualified through
    // the part it asks for.
    auto with = [](std::vector<ModPlanPlugin> plugins, size_t patches = 0, bool overlay = false,
                   const char* derived = nullptr) {
        ModResolution r;
        r.plugins = std::move(plugins);
        for (size_t i = 0; i < patches; ++i) r.patches.push_back(ModPlanPatch{MOD_TARGET_MAIN_EXE, 0, {1}, {2}, {}, "p", "f"});
        if (overlay) r.overlays.push_back(ModPlanOverlay{MOD_TARGET_DISC_RAW, 0, {}, "", "", "p", "g"});
        if (derived) r.derived_discs.push_back(ModPlanDerivedDisc{"vcdiff", {}, "", 0, "", derived});
        return r;
    };
    // One plug-in without a role disqualifies its whole feature, and so does a patch or overlay of
    // that feature. A derived disc reaches further: with package "p" named, p/f drops out and q/f
    // stays. In the ordering case all three roles qualify, and zz/f, aa/g, aa/f come back as aa/f,
    // aa/g, zz/f.
    const Case cases[] = {
        {"every plug-in has a role", with({plug("p", "f", 1), plug("p", "f", 3)}), "p/f "},
        {"one roleless plug-in more", with({plug("p", "f", 1), plug("p", "f", 0)}), ""},
        {"input with a main_exe patch", with({plug("p", "f", 2)}, 1), ""},
        {"an overlay of the feature", with({plug("p", "g", 1)}, 0, true), ""},
        {"a derived disc of the package", with({plug("p", "f", 1), plug("q", "f", 1)}, 0, false, "p"), "q/f "},
        {"byte order of the keys", with({plug("zz", "f", 1), plug("aa", "g", 2), plug("aa", "f", 3)}), "aa/f aa/g zz/f "},
        {"no plug-ins", with({}, 1), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(joined(own_view_candidates(c.r)), c.keys) << c.what;
}

TEST(OwnView, ActivationKeepsOnlyTheOwnViewFeatures) {
    ModRuntime& rt = ready();
    // b.pkg and a.pkg: a local-view feature each; a.pkg also patches the game in feature "p".
    ModPackage& b = plan_package(rt.manager, "b.pkg", "f");
    // b.pkg is added before a.pkg, so the a.pkg line printed first below cannot come from the
    // order of creation.
    add_plugin_record(b, "f", "view.b").netplay_local_view = true;
    ModPackage& a = plan_package(rt.manager, "a.pkg", "f");
    add_plugin_record(a, "f", "view.a").netplay_input = true;
    // Feature "p" has a patch and a plug-in without a role, so it must vanish from the plan while
    // a.pkg/f stays.
    add_feature(a, "p", true);
    add_literal_patch(a, "p", MOD_TARGET_MAIN_EXE, 0x80010000, "00000000", "01000000");
    add_plugin_record(a, "p", "plain");
    rt.netplay_plan_fingerprint.clear();
    const Printed p = own_view();
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.out,
              "tanvelisk: mods cleared for netplay (vanilla session)\n"
              "tanvelisk: netplay keeps a.pkg/f for this player's own view only\n"
              "tanvelisk: netplay keeps b.pkg/f for this player's own view only\n");
    EXPECT_TRUE(rt.own_view_only);
    ASSERT_TRUE(rt.active_plan.ok);
    EXPECT_TRUE(rt.active_plan.patches.empty());
    // The two are a.pkg/f and b.pkg/f; the "plain" plug-in of a.pkg/p is gone.
    EXPECT_EQ(rt.active_plan.plugins.size(), 2u);
    EXPECT_TRUE(own_view_plugins_active());
    EXPECT_TRUE(own_view_input_active());
    // The player's own selection is untouched.
    EXPECT_TRUE(rt.manager.selections.empty());
    // The plan still holds both plug-ins here, so the two queries turning false shows that they
    // depend on this flag as well.
    rt.own_view_only = false;
    EXPECT_FALSE(own_view_plugins_active());
    EXPECT_FALSE(own_view_input_active());
    plugin_plan_reset();
}

TEST(OwnView, AFailedActivationClearsEverythingAndTheSessionGoesOn) {
    ModRuntime& rt = ready();
    // The own-view feature needs a feature of the same package that patches the game: once that one
    // is switched off for the own view, the plan no longer resolves.
    ModPackage& a = plan_package(rt.manager, "a.pkg", "f");
    add_plugin_record(a, "f", "view.a").netplay_local_view = true;
    add_feature(a, "p", true);
    add_literal_patch(a, "p", MOD_TARGET_MAIN_EXE, 0x80010000, "00000000", "01000000");
    // With this requirement, f cannot be resolved without p, although f itself has a local-view
    // plug-in and no patch.
    add_requires(a, "f", "p");
    const Printed p = own_view();
    // The call still succeeds and leaves the error empty; the failure shows only as a message on
    // stderr. The check stops at the opening parenthesis, so the wording of the reason may change.
    EXPECT_TRUE(p.ok);
    EXPECT_NE(p.err.find("tanvelisk: netplay own-view mods unavailable ("), std::string::npos) << p.err;
    EXPECT_EQ(p.out.find("netplay keeps"), std::string::npos) << p.out;
    EXPECT_EQ(p.error, "");
    EXPECT_FALSE(rt.own_view_only);
    EXPECT_FALSE(own_view_plugins_active());
    EXPECT_FALSE(rt.active_plan.ok);
    plugin_plan_reset();
}

TEST(OwnView, APlayerWithoutModsGetsOnlyTheVanillaClear) {
    ModRuntime& rt = ready();
    Printed p = own_view();
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.out, "tanvelisk: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(p.err, "");
    EXPECT_FALSE(rt.own_view_only);
    rt.plan_ready = false;   // no catalog was read: nothing to clear, nothing printed
    p = own_view();
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.out, "");
    plugin_plan_reset();
}
