// The built-in plug-ins, activated from an active plan through the real option and resource
// services, with the setters' accepted requests and messages as the record.
#include "mods/plugins/builtin_plugins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "mods/mod_internal_resolution.h"
#include "mods/mod_plan_testlib.h"
#include "mods/mod_plugin_plan_testlib.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_policy.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mods_testlib.h"
#include "render/textures/texpack_session.h"
#include "runtime/core/memory_map.h"
#include "runtime/gte/pgxp.h"

using namespace TanveliskV4;

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The policy values the plug-ins set, in the form "bezel <path>", "load_acceleration <m> <r>" and
// "disc_speed <divisor> <budget>" (budget 4294967295 when not set); nothing set gives no entry.
std::vector<std::string> policy_record() {
    // A negative multiplier or divisor means not set, while 0 is a real setting and gets an entry:
    // uncapped loading is recorded as "load_acceleration 0 0". The entries always come in the
    // order bezel, loading, disc.
    std::vector<std::string> r;
    const ModPolicy& p = mod_policy;
    if (!p.bezel.empty()) r.push_back("bezel " + p.bezel);
    if (p.load_multiplier >= 0)
        r.push_back("load_acceleration " + std::to_string(p.load_multiplier) + " " + std::to_string(p.load_release_frames));
    // The cast to unsigned makes a budget of -1 print as 4294967295.
    if (p.disc_divisor >= 0)
        r.push_back("disc_speed " + std::to_string(p.disc_divisor) + " " + std::to_string(uint32_t(p.disc_instant_budget)));
    return r;
}

struct Activation {
    std::vector<std::string> accepted;
    std::string out, err;
};

// Activates a plan holding the one plug-in entry (package and feature: its own, or "p"/"f") with
// the given options ("package/feature/option" -> value) and resources in the plan.
Activation activate(const char* plugin, const std::map<std::string, std::string>& options,
                    const std::map<std::string, std::string>& resources = {}, const char* package = "",
                    const char* feature = "") {
    // Plan and policy are reset before and after the activation, so one case cannot see the values
    // of another. State kept elsewhere, such as the PGXP options, survives this and is cleared by
    // the tests that use it.
    plugin_plan_reset();
    mod_policy_power_on();
    // The options are looked up by full key, not tied to the entry installed here. The
    // fast-loading cases run as "p"/"f" and still find their values under the plug-in's own
    // package name.
    plugin_plan_install({{plugin, package[0] ? package : "p", feature[0] ? feature : "f"}}, options, resources);
    CaptureStdout();
    CaptureStderr();
    mod_plugins_activate();
    // The policy has to be recorded here, because the next line clears it. The members are
    // initialised in order: the record, then stdout, then stderr.
    Activation r{policy_record(), GetCapturedStdout(), GetCapturedStderr()};
    mod_policy_power_on();
    plugin_plan_reset();
    return r;
}

using Strings = std::vector<std::string>;

TEST(BuiltinPlugins, FastLoadingReadsItsMultiplier) {
    const std::string m = "psx.enhancement.fast-loading/fast-loading/multiplier";
    const std::string u = "psx.enhancement.fast-loading/fast-loading/uncapped";
    struct Case {
        std::map<std::string, std::string> options;
        Strings accepted;
        std::string err;
    };
    // Two kinds of bad value end differently. Text that is not a positive whole number falls back
    // to 4, whereas a number that is read but too large is refused by the setter, leaving no entry
    // and a message. Thus 31 ones fit, are held at 4294967295 and are rejected, while 32 ones are
    // not read at all and give 4. With "uncapped" set to "true" the multiplier 16 is ignored and 0
    // is set.
    const Case cases[] = {
        {{}, {"load_acceleration 4 0"}, ""},                   // absent
        {{{m, "x"}}, {"load_acceleration 4 0"}, ""},           // not a number
        {{{m, "0"}}, {"load_acceleration 4 0"}, ""},
        {{{m, "-3"}}, {"load_acceleration 4 0"}, ""},
        {{{m, "4x"}}, {"load_acceleration 4 0"}, ""},          // characters after the number
        {{{m, " 8"}}, {"load_acceleration 4 0"}, ""},
        {{{m, std::string(31, '1')}}, {}, "tanvelisk: mod rejected load acceleration (multiplier 4294967295, release frames 0)\n"},
        {{{m, std::string(32, '1')}}, {"load_acceleration 4 0"}, ""},   // does not fit the buffer
        {{{m, "16"}}, {"load_acceleration 16 0"}, ""},
        {{{m, "2000"}}, {}, "tanvelisk: mod rejected load acceleration (multiplier 2000, release frames 0)\n"},
        {{{u, "true"}, {m, "16"}}, {"load_acceleration 0 0"}, ""},   // uncapped
        {{{u, "True"}, {m, "16"}}, {"load_acceleration 16 0"}, ""},  // "True" is not "true"
    };
    for (const Case& c : cases) {
        Activation r = activate("psx.fast-loading", c.options);
        // The label is the value of the last key in map order, so rows with "uncapped" show that
        // value and not the multiplier. An empty map has no last element and needs its own label.
        const std::string row = c.options.empty() ? "(none)" : c.options.rbegin()->second;
        EXPECT_EQ(r.accepted, c.accepted) << row;
        EXPECT_EQ(r.err, c.err) << row;
    }
}

TEST(BuiltinPlugins, CdSpeedChoosesInstantReadsOrADivisor) {
    const std::string p = "psx.enhancement.cd-speed/cd-speed/";
    struct Case {
        std::map<std::string, std::string> options;
        Strings accepted;
        std::string err;
    };
    // Instant reads use divisor 0 and a budget of 32 unless one is given. A budget of 300 is
    // refused as a whole, so not even the divisor is set. Without instant reads the budget of 64
    // is ignored and the divisor is 4, or the multiplier's value when given.
    const Case cases[] = {
        {{{p + "instant", "true"}}, {"disc_speed 0 32"}, ""},   // no budget
        {{{p + "instant", "true"}, {p + "instant_budget", "300"}}, {},
         "tanvelisk: mod rejected disc speed (divisor 0, instant budget 300)\n"},
        {{{p + "instant", "true"}, {p + "instant_budget", "64"}}, {"disc_speed 0 64"}, ""},
        {{{p + "instant", "false"}, {p + "instant_budget", "64"}}, {"disc_speed 4 4294967295"}, ""},
        {{{p + "multiplier", "8"}}, {"disc_speed 8 4294967295"}, ""},
    };
    for (const Case& c : cases) {
        Activation r = activate("psx.cd-speed", c.options);
        // Each row needs at least one option, since the label reads the first element of the map.
        EXPECT_EQ(r.accepted, c.accepted) << c.options.begin()->first;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(BuiltinPlugins, PgxpAndEightMegabytesSetTheirOptions) {
    const std::string p = "psx.enhancement.pgxp/pgxp/";
    // These options live outside the policy, so they are cleared here to make sure that the values
    // read below come from this activation.
    pgxp_clear_mod_options();
    activate("psx.pgxp", {{p + "cpu_mode", "true"}, {p + "culling", "True"}});
    // Both variables start at the opposite of the expected result, so a call that wrote nothing
    // would fail the checks. Culling ends at 0 because "True" does not count as "true".
    int32_t cpu_mode = 0, culling = 1;
    EXPECT_EQ(pgxp_peek_mod_options(&cpu_mode, &culling), 1);
    EXPECT_EQ(cpu_mode, 1);
    EXPECT_EQ(culling, 0);

    // The request is a global that outlives the activation, so it is cleared before the check, to
    // prove who set it, and again afterwards for later tests.
    ram_8mb_request_clear();
    activate("psx.8mb-ram", {});
    EXPECT_TRUE(ram_8mb_requested);
    ram_8mb_request_clear();
}

TEST(BuiltinPlugins, BezelAndHdTexturesUseTheCurrentPluginsFeature) {
    // The key holds package, feature and resource name. With the same resources but the feature
    // "other", the artwork is not found, and the plug-in reports that on stdout and sets no bezel.
    const std::map<std::string, std::string> art = {{"pkg.bezel/frame/artwork", "/art/bezel.png"}};
    Activation bezel = activate("psx.bezel", {}, art, "pkg.bezel", "frame");
    EXPECT_EQ(bezel.accepted, Strings{"bezel /art/bezel.png"});
    EXPECT_EQ(bezel.out, "tanvelisk: mod selected bezel artwork /art/bezel.png\n");
    Activation other_feature = activate("psx.bezel", {}, art, "pkg.bezel", "other");
    EXPECT_TRUE(other_feature.accepted.empty());
    EXPECT_EQ(other_feature.out, "tanvelisk: bezel artwork enabled with no image selected\n");

    ScopedTempDir dir;
    const std::string pack_path = (dir.path() / "hd").string();
    const std::map<std::string, std::string> pack = {{"pkg.hd/tex/pack", pack_path}};
    struct Case {
        std::map<std::string, std::string> options;
        std::string out;
    };
    // A missing option and an unknown value differ for replacements: absent means on, but "yes"
    // means off, because only "true" switches it on. Dumping is off in both situations.
    const Case cases[] = {
        {{}, " (replacements on, dumping off)\n"},   // no options: replacements on, dumping off
        {{{"pkg.hd/tex/replacements", "false"}, {"pkg.hd/tex/dump", "true"}}, " (replacements off, dumping on)\n"},
        {{{"pkg.hd/tex/replacements", "yes"}, {"pkg.hd/tex/dump", "True"}}, " (replacements off, dumping off)\n"},
    };
    for (const Case& c : cases) {
        Activation r = activate("psx.hd-textures", c.options, pack, "pkg.hd", "tex");
        EXPECT_NE(r.out.find("tanvelisk: HD textures: " + pack_path + c.out), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // Without a pack resource the complaint goes to stderr and nothing is printed to stdout.
    Activation no_pack = activate("psx.hd-textures", {}, {}, "pkg.hd", "tex");
    EXPECT_TRUE(no_pack.out.empty());
    EXPECT_EQ(no_pack.err, "tanvelisk: HD textures require a selected pack folder\n");
    // The session is closed while the temporary directory object still exists, as it was opened
    // with a path below it.
    texpack_close_session();
}

TEST(BuiltinPlugins, InternalResolutionAcceptsNoneOrALineCount) {
    struct Case {
        uint32_t lines;
        bool accepted;
    };
    const Case cases[] = {{0, true}, {119, false}, {120, true}, {8192, true}, {8193, false}, {0xFFFFFFFF, false}};
    for (const Case& c : cases) {
        // Every case starts from 480, so a refused value must leave exactly that in place. The
        // rows sit on both sides of the limits: 119 and 8193 are refused, 120 and 8192 accepted,
        // and 0 is allowed as "none".
        ASSERT_TRUE(mod_set_internal_resolution(480));
        EXPECT_EQ(mod_set_internal_resolution(c.lines), c.accepted) << c.lines;
        EXPECT_EQ(mod_internal_resolution_get(), c.accepted ? c.lines : 480u) << c.lines;
    }
    mod_internal_resolution_clear();
    EXPECT_EQ(mod_internal_resolution_get(), 0u);
}

}  // namespace

namespace {

// A plan resolved by the package manager from a catalog entry and a selection reaches the real
// option services when its plug-ins are activated.
TEST(BuiltinPlugins, AResolvedPlanActivatesThemWithItsOptionValues) {
    // This test does not go through activate(), so it does the same resets itself at the start and
    // the end.
    plugin_plan_reset();
    mod_policy_power_on();
    ModRuntime& rt = mod_runtime();
    ModPackage& p = plan_package(rt.manager, "psx.enhancement.fast-loading", "fast-loading");
    add_plugin_record(p, "fast-loading", "psx.fast-loading");
    // Nothing is selected yet, so the first plan must carry the option's default of 7.
    add_int_option(p, "fast-loading", "multiplier", 7);
    ModResolution plan = resolve_for(rt.manager);
    // A plan that failed to resolve stops the test here, before it is made active.
    ASSERT_TRUE(plan.ok) << joined_errors(plan);
    rt.active_plan = std::move(plan);
    rt.plan_ready = true;
    mod_plugins_activate();
    EXPECT_EQ(policy_record(), Strings{"load_acceleration 7 0"});

    // Changing the selection does not touch the active plan. The value "3" arrives only after
    // resolving again, installing the new plan and activating it.
    rt.manager.selections["psx.enhancement.fast-loading"].features["fast-loading"].values["multiplier"] = "3";
    plan = resolve_for(rt.manager);
    ASSERT_TRUE(plan.ok) << joined_errors(plan);
    rt.active_plan = std::move(plan);
    // Clearing the policy removes the 7 of the first run, so the record below can come only from
    // the second activation.
    mod_policy_power_on();
    mod_plugins_activate();
    EXPECT_EQ(policy_record(), Strings{"load_acceleration 3 0"});
    mod_policy_power_on();
    plugin_plan_reset();
}

}  // namespace
