// Netplay mod plans over a mods folder made by the test: joining a host's offer (the selection
// rewritten, committed without saving, restored on every failure), the offer's bounds, the
// feature-list grammar, publishing this machine's plan and returning to the player's own mods.
#include "mods/netplay_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "common/temp_dir.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_edit.h"
#include "mods/mod_selection_query.h"
#include "mods/title_profile.h"
#include "mods_testlib.h"
#include "runtime/cdrom/hash.h"
#include "runtime/savestate/netplay_offer.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

const char kGame[] = "SLUS-00001";
// Lists feat.pkg without a version or any feature choice. Tests compare the file with this text
// byte for byte to show that joining and publishing leave it alone.
const char kState[] = "format_version = 2\n[[package]]\nid = \"feat.pkg\"\n";

// feat.pkg in two versions (features a, on by default, b and c; an integer option of b),
// pkg.style without features.
void write_mods(const fs::path& mods) {
    for (const char* v : {"1.0.0", "2.0.0"})
        write_text(mods / "installed" / "feat.pkg" / v / "manifest.toml",
                   manifest_text(std::string("id = \"feat.pkg\"\nversion = \"") + v + "\"",
                                 std::string(kTarget) + feature("a", "default_enabled = true\n") + feature("b") +
                                     feature("c") + int_option("b", "speed", "Speed", 2)));
    write_package(mods / "installed", "pkg.style", "1.0.0");
    write_text(mods / "state.toml", kState);
}

struct Printed {
    bool ok = false;
    std::string error, out, err;
};

// Calls f with a place for its error while both output streams are captured. GoogleTest allows one
// capture per stream at a time, so f must not start its own, as Fixture::apply does.
template <typename F>
Printed run(F f) {
    Printed p;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.ok = f(&p.error);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// The mod runtime and the session offer are shared by the whole process, so the constructor resets
// leftovers of an earlier test before it loads its own folder, and the destructor drops the plan
// and saved choices this test left. dir must stay declared before mods, whose initial value is
// built from it.
struct Fixture {
    ScopedTempDir dir{"modrt5-netplay"};
    fs::path mods = dir.path() / "mods";
    Fixture() {
        title_profile_reset();
        netplay_session_offer_reset();
        write_mods(mods);
        apply();
    }
    ~Fixture() {
        netplay_session_offer_reset();
        ModRuntime& rt = mod_runtime();
        rt.plan_ready = false;
        rt.saved_manager.reset();
        rt.netplay_plan_fingerprint.clear();
        rt.active_plan = ModResolution{};
    }
    // Loads the mods folder afresh, which also drops choices made only in memory and picks up
    // packages written since. ASSERT_TRUE can stand only in a function returning void, so this
    // cannot be written straight into the constructor.
    void apply() const {
        std::string error;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(mods_apply_at_launch(mods, kGame, 0x80010000, "", &error)) << error;
        testing::internal::GetCapturedStdout();
    }
};

// Fills a fixed-size field of the offer: a shorter text is padded with zero bytes, and one of size
// bytes or more fills the field and leaves no closing zero.
void put(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
}

// Each inner list holds package id, version and feature list, in that order, and must have all
// three, because they are read without a check. The count is stored as given while at most twelve
// slots are filled: 13 mods would give a count of 13 and 12 slots.
void offer_set(const std::string& fingerprint, const std::vector<std::vector<std::string>>& mods) {
    NetplaySessionOffer& o = *netplay_session_offer();
    netplay_session_offer_reset();
    o.offer_present = 1;
    put(o.mod_plan_fingerprint, sizeof o.mod_plan_fingerprint, fingerprint);
    o.mod_count = int32_t(mods.size());
    for (size_t i = 0; i < mods.size() && i < 12; ++i) {
        put(o.mods[i].package_id, sizeof o.mods[i].package_id, mods[i][0]);
        put(o.mods[i].version, sizeof o.mods[i].version, mods[i][1]);
        put(o.mods[i].feature_list, sizeof o.mods[i].feature_list, mods[i][2]);
    }
}

// What the host computes for its selection: the same edits on a copy, resolved without a disc.
std::string host_fingerprint() {
    // Edits a copy, so this process can play both host and joiner while the runtime keeps the
    // joiner's own choices. The edits must match the offer the tests send, feat.pkg 1.0.0 with
    // b=speed~7 and pkg.style, or the fingerprints differ.
    ModPackageManager m = mod_runtime().manager;
    EXPECT_TRUE(mod_package_select_version(m, "feat.pkg", "1.0.0", nullptr));
    // Feature a is on by default and the offer names only b, so a has to be turned off here.
    EXPECT_TRUE(mod_feature_enable(m, "feat.pkg", "a", false, nullptr));
    EXPECT_TRUE(mod_feature_enable(m, "feat.pkg", "b", true, nullptr));
    EXPECT_TRUE(mod_feature_option_set(m, "feat.pkg", "b", "speed", "7", nullptr));
    EXPECT_TRUE(mod_package_enable(m, "pkg.style", true, nullptr));
    const ModResolution r = m.resolve(kGame, mod_runtime().exe_fingerprint, "", false);
    EXPECT_TRUE(r.ok);
    return r.fingerprint;
}

std::set<std::pair<std::string, std::string>> catalog_of(const ModPackageManager& m) {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& [id, versions] : m.packages)
        for (const auto& entry : versions) out.insert({id, entry.first});
    return out;
}

}  // namespace

// The offer text b=speed~7 means feature b with its option speed set to 7, and an empty version
// asks for no particular one. The join edits the selection accordingly, resolves it, and is
// refused unless the fingerprint equals the host's.
TEST(NetplayPlan, JoiningAnOfferRewritesTheSelectionAndCommitsWithoutSaving) {
    Fixture fx;
    ModRuntime& rt = mod_runtime();
    const std::string host = host_fingerprint();
    ASSERT_EQ(host.size(), 64u);
    offer_set(host, {{"feat.pkg", "1.0.0", "b=speed~7"}, {"pkg.style", "", ""}});
    const Printed p = run([](std::string* e) { return netplay_mod_plan_resolve("", e); });
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(rt.manager.selections["feat.pkg"].version, "1.0.0");
    EXPECT_EQ(mod_catalog_find_package(rt.manager, "feat.pkg")->version, "1.0.0");
    // a was on before the join, so this shows that a join also turns off features the offer leaves
    // out.
    EXPECT_FALSE(mod_feature_is_enabled(rt.manager, "feat.pkg", "a"));
    EXPECT_TRUE(mod_feature_is_enabled(rt.manager, "feat.pkg", "b"));
    EXPECT_FALSE(mod_feature_is_enabled(rt.manager, "feat.pkg", "c"));
    EXPECT_EQ(mod_feature_option_text(rt.manager, "feat.pkg", "b", "speed"), "7");
    EXPECT_TRUE(mod_feature_is_enabled(rt.manager, "pkg.style", "legacy"));
    EXPECT_EQ(read_all(fx.mods / "state.toml"), kState);   // the selection file is not written
    EXPECT_TRUE(rt.active_plan.ok);
    EXPECT_EQ(rt.active_plan.fingerprint, mod_plan_content_fingerprint());
    EXPECT_EQ(netplay_mod_plan_fingerprint(), host);
    ASSERT_TRUE(rt.saved_manager);   // the player's own choices, kept for the return to the lobby
    EXPECT_TRUE(mod_feature_is_enabled(*rt.saved_manager, "feat.pkg", "a"));

    // An empty feature list turns every feature of the package on and sets no option.
    fx.apply();
    // Builds the expected selection by hand on a copy of the reloaded choices: b and c are turned
    // on and a already is.
    ModPackageManager m = rt.manager;
    ASSERT_TRUE(mod_feature_enable(m, "feat.pkg", "b", true, nullptr));
    ASSERT_TRUE(mod_feature_enable(m, "feat.pkg", "c", true, nullptr));
    offer_set(m.resolve(kGame, rt.exe_fingerprint, "", false).fingerprint, {{"feat.pkg", "", ""}});
    const Printed all = run([](std::string* e) { return netplay_mod_plan_resolve("", e); });
    ASSERT_TRUE(all.ok) << all.error;
    for (const char* f : {"a", "b", "c"}) EXPECT_TRUE(mod_feature_is_enabled(rt.manager, "feat.pkg", f)) << f;
    // 2 is the manifest's default; the 7 of the first join went away when the folder was loaded
    // again.
    EXPECT_EQ(mod_feature_option_text(rt.manager, "feat.pkg", "b", "speed"), "2");
    EXPECT_FALSE(mod_feature_is_enabled(rt.manager, "pkg.style", "legacy"));
}

// Every refused join leaves the catalog, the selection and the netplay fingerprint as they were.
TEST(NetplayPlan, RefusedJoinsRestoreEverything) {
    Fixture fx;
    ModRuntime& rt = mod_runtime();
    const std::string host = host_fingerprint();
    std::string other = host;
    // The refusal shows 16 characters of each fingerprint, so this row expects the same text for
    // host and here. A comparison of the shown part alone would let the join through.
    other[40] = other[40] == '0' ? '1' : '0';   // differs only after the 16th character
    struct Case {
        std::string fingerprint;
        std::vector<std::vector<std::string>> mods;
        std::string error;
    };
    // The rows fail at different depths. The first fails once the whole selection has been
    // rewritten and resolved, b,x=speed~1 names an unknown feature beside a good one, and
    // b=speed~99 breaks the option's upper bound of 10, so the checks below also cover undoing a
    // half-made selection.
    const Case cases[] = {
        {other, {{"feat.pkg", "1.0.0", "b=speed~7"}, {"pkg.style", "", ""}},
         "this machine resolves the session's mods differently from the host (host " + host.substr(0, 16) +
             ", here " + host.substr(0, 16) + ")"},
        {host, {{"feat.pkg", "9.9.9", ""}}, "package version is not installed"},
        {host, {{"nothere", "", ""}}, "nothere is not installed"},
        {host, {{"feat.pkg", "", "b,x=speed~1"}}, "feat.pkg: unknown netplay feature x"},
        {host, {{"feat.pkg", "", "b=speed"}}, "feat.pkg/b: malformed option in netplay mod plan"},
        {host, {{"feat.pkg", "", "b=~3"}}, "feat.pkg/b: malformed option in netplay mod plan"},
        {host, {{"feat.pkg", "", "b=speed~99"}}, "invalid feature option value"},
        {"", {{"feat.pkg", "", ""}}, "Netplay mod plan is missing its fingerprint."},
    };
    // A marker that is no real fingerprint: finding it after the call tells left alone from
    // cleared or replaced.
    rt.netplay_plan_fingerprint = "before";
    for (const Case& c : cases) {
        const ModSelectionMap selection = rt.manager.selections;
        const auto catalog = catalog_of(rt.manager);
        offer_set(c.fingerprint, c.mods);
        const Printed p = run([](std::string* e) { return netplay_mod_plan_resolve("", e); });
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
        EXPECT_TRUE(rt.manager.selections == selection) << c.error;
        EXPECT_EQ(catalog_of(rt.manager), catalog) << c.error;
        EXPECT_EQ(rt.netplay_plan_fingerprint, "before") << c.error;
        // A saved manager marks a session to return from, so a refused join must not leave one.
        EXPECT_FALSE(rt.saved_manager) << c.error;
    }
    EXPECT_EQ(read_all(fx.mods / "state.toml"), kState);
}

// The offer comes from a peer: a count beyond the record or a text without its zero byte is
// refused before anything is read or changed; a count of 0 is the vanilla session.
TEST(NetplayPlan, OfferLimits) {
    Fixture fx;
    ModRuntime& rt = mod_runtime();
    rt.netplay_plan_fingerprint = "before";
    const ModSelectionMap selection = rt.manager.selections;
    offer_set(std::string(64, 'a'), {});
    netplay_session_offer()->mod_count = 13;
    Printed p = run([](std::string* e) { return netplay_mod_plan_resolve("", e); });
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "Netplay mod plan offer is malformed.");
    offer_set(std::string(64, 'a'), {{"feat.pkg", "", ""}});
    // Every byte is overwritten, the closing zero too, so reading the id as a C string would run
    // on past the field.
    std::memset(netplay_session_offer()->mods[0].package_id, 'p', sizeof(NetplayOfferedMod::package_id));
    p = run([](std::string* e) { return netplay_mod_plan_resolve("", e); });
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "Netplay mod plan offer is malformed.");
    offer_set(std::string(64, 'a'), {{"feat.pkg", "", ""}});
    std::memset(netplay_session_offer()->mods[0].feature_list, 'b', sizeof(NetplayOfferedMod::feature_list));
    EXPECT_FALSE(run([](std::string* e) { return netplay_mod_plan_resolve("", e); }).ok);
    EXPECT_TRUE(rt.manager.selections == selection);
    EXPECT_EQ(rt.netplay_plan_fingerprint, "before");

    // Twelve mods fill the record and are read; the unused slots beyond the count are never looked at.
    offer_set(std::string(64, 'a'), std::vector<std::vector<std::string>>(12, {"nothere", "", ""}));
    // Only the last counted slot is bad, while the first names a package that is not installed.
    // The malformed answer shows that the whole offer is checked before any package is looked up.
    std::memset(netplay_session_offer()->mods[11].version, 'v', sizeof(NetplayOfferedMod::version));
    EXPECT_EQ(run([](std::string* e) { return netplay_mod_plan_resolve("", e); }).error,
              "Netplay mod plan offer is malformed.");

    offer_set(std::string(64, 'a'), {});
    std::memset(netplay_session_offer()->mods[3].package_id, 'p', sizeof(NetplayOfferedMod::package_id));
    rt.netplay_plan_fingerprint.clear();
    // Commits a plan first, so that the check of active_plan after the empty offer shows the join
    // dropping it.
    ASSERT_TRUE(run([](std::string* e) { return mod_launch_commit("", e, false); }).ok);
    ASSERT_TRUE(rt.active_plan.ok);
    rt.netplay_plan_fingerprint = "before";
    p = run([](std::string* e) { return netplay_mod_plan_resolve("", e); });
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.out, "tanvelisk: mods cleared for netplay (vanilla session)\n");
    EXPECT_FALSE(rt.active_plan.ok);
    EXPECT_EQ(rt.netplay_plan_fingerprint, "");
}

// Items are separated by commas. An item is a feature name, which '=' may follow with
// option~value, and a '+' ends an option. An empty list names every feature.
TEST(NetplayPlan, FeatureListGrammar) {
    EXPECT_TRUE(option_list_has_feature("", "b"));
    EXPECT_TRUE(option_list_has_feature("a,b=speed~1", "b"));
    // b appears in this list only inside the name ab and as an option of c, so a plain text search
    // would find it wrongly.
    EXPECT_FALSE(option_list_has_feature("ab,c=b~1", "b"));
    std::string key, value;
    split_key_value("b=x~1=2", key, value);
    EXPECT_EQ(key + "|" + value, "b|x~1=2");
    // key and value still hold the previous answer, so this also shows that a text without '='
    // empties value.
    split_key_value("b", key, value);
    EXPECT_EQ(key + "|" + value, "b|");

    struct Case {
        const char* list;
        bool ok;
        const char* speed;   // the option's value afterwards
        const char* error;
    };
    // Options are applied as they are read and not undone here: b=speed~4++ sets 4 and then fails
    // on the empty option after the first '+'. Putting the selection back is left to the join, as
    // RefusedJoinsRestoreEverything checks.
    const Case cases[] = {
        {"", true, "2", ""},
        {"b", true, "2", ""},                       // no '=': options left alone
        {"b,b=speed~5", true, "5", ""},             // the item with a value is applied
        {"b=speed~4,b=speed~6", true, "4", ""},     // only the first item with a value
        {"a=speed~9,b=speed~3", true, "3", ""},     // other features' items are passed over
        {"b=speed~4+", true, "4", ""},              // a trailing '+' is ignored
        {"b=", true, "2", ""},                      // an empty value is passed over
        {"b=speed", false, "2", "p/b: malformed option in netplay mod plan"},
        {"b=speed~4++", false, "4", "p/b: malformed option in netplay mod plan"},
        {"b=~4", false, "2", "p/b: malformed option in netplay mod plan"},
        {"b=bogus~1", false, "2", "unknown feature option"},
    };
    for (const Case& c : cases) {
        // A new manager for each row starts speed at 2 again, so a value from one row cannot pass
        // for the next one's.
        ModPackageManager m;
        ModPackage& p = catalog_add(m, "p", "1.0.0");
        add_feature(p, "a");
        add_feature(p, "b");
        add_int_option(p, "b", "speed", 2);
        std::string error;
        EXPECT_EQ(netplay_feature_options_apply(m, "p", "b", c.list, &error), c.ok) << c.list;
        EXPECT_EQ(error, c.error) << c.list;
        EXPECT_EQ(mod_feature_option_text(m, "p", "b", "speed"), c.speed) << c.list;
    }
}

TEST(NetplayPlan, PublishingThisMachinesPlanAndReturningToTheLobby) {
    Fixture fx;
    ModRuntime& rt = mod_runtime();
    // c is turned on in memory only. state.toml does not know it, so finding it on after the
    // return shows that the choices came from the saved manager and not from the file.
    ASSERT_TRUE(mod_feature_enable(rt.manager, "feat.pkg", "c", true, nullptr));
    Printed p = run([](std::string* e) { return mod_lan_fingerprint("", e); });
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(netplay_mod_plan_fingerprint().size(), 64u);
    EXPECT_EQ(netplay_mod_plan_fingerprint(), mod_plan_content_fingerprint());
    ASSERT_TRUE(rt.saved_manager);
    EXPECT_EQ(read_all(fx.mods / "state.toml"), kState);

    // The session ends before the game starts: the saved manager comes back and is resolved.
    ASSERT_TRUE(mod_feature_enable(rt.manager, "feat.pkg", "b", true, nullptr));
    testing::internal::CaptureStdout();
    mod_session_refresh();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(rt.saved_manager);
    // b was turned on after the manager was saved, so it belongs to the session and is lost with
    // it.
    EXPECT_FALSE(mod_feature_is_enabled(rt.manager, "feat.pkg", "b"));
    EXPECT_TRUE(mod_feature_is_enabled(rt.manager, "feat.pkg", "c"));
    EXPECT_EQ(netplay_mod_plan_fingerprint(), "");
    // Back in the lobby the plan is resolved again but not committed, so active_plan is not ok
    // while resolved_plan is.
    EXPECT_FALSE(rt.active_plan.ok);
    EXPECT_TRUE(rt.resolved_plan.ok);
    EXPECT_EQ(rt.resolved_plan.fingerprint, mod_plan_content_fingerprint());
    testing::internal::CaptureStdout();
    mod_session_refresh();   // nothing saved: nothing to do
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A plan bound to this player's disc file resolves at commit but not without the disc identity:
// no content fingerprint, so nothing is published and everything is put back.
TEST(NetplayPlan, APlanWithoutAContentFingerprintIsNotPublished) {
    Fixture fx;
    ModRuntime& rt = mod_runtime();
    const std::string disc = fx.dir / "disc.iso";
    // The file must hold the same 4096 bytes that are hashed below, because the package is bound
    // to that digest.
    write_text(disc, std::string(4096, 'D'));
    uint8_t digest[32];
    const std::string bytes(4096, 'D');
    sha256(bytes.data(), bytes.size(), digest);
    write_text(fx.mods / "installed" / "disc.pkg" / "1.0.0" / "manifest.toml",
               manifest_text("id = \"disc.pkg\"", std::string(kTarget) + "disc_sha256 = \"" + sha256_hex(digest) +
                                                      "\"\n" + feature("f", "default_enabled = true\n")));
    fx.apply();
    rt.netplay_plan_fingerprint = "before";
    const ModSelectionMap selection = rt.manager.selections;
    const Printed p = run([&](std::string* e) { return mod_lan_fingerprint(disc, e); });
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "LAN mods did not produce a verified content fingerprint.");
    EXPECT_EQ(rt.netplay_plan_fingerprint, "before");
    EXPECT_TRUE(rt.manager.selections == selection);
    EXPECT_FALSE(rt.saved_manager);

    // A resource chosen by path without a digest is refused by the commit's netplay check.
    write_text(fx.mods / "installed" / "res.pkg" / "1.0.0" / "manifest.toml",
               manifest_text("id = \"res.pkg\"", std::string(kTarget) + feature("f", "default_enabled = true\n") +
                                                     "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
                                                     "default = \"data.bin\"\n"));
    write_text(fx.mods / "installed" / "res.pkg" / "1.0.0" / "data.bin", "x");
    // disc.pkg goes away so that only res.pkg is left to cause a refusal.
    fs::remove_all(fx.mods / "installed" / "disc.pkg");
    fx.apply();
    rt.netplay_plan_fingerprint = "before";
    const Printed r = run([&](std::string* e) { return mod_lan_fingerprint(disc, e); });
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("netplay requires a verified size and SHA-256 for resource r"), std::string::npos)
        << r.error;
    EXPECT_EQ(rt.netplay_plan_fingerprint, "before");
}

// Copies of one mods folder at different places give one content fingerprint; an option changes it.
TEST(NetplayPlan, TheContentFingerprintDoesNotDependOnWhereTheModsLive) {
    Fixture fx;
    ModRuntime& rt = mod_runtime();
    ASSERT_TRUE(mod_feature_enable(rt.manager, "feat.pkg", "b", true, nullptr));
    const std::string here = mod_plan_content_fingerprint();
    ASSERT_EQ(here.size(), 64u);
    ScopedTempDir other("modrt5-netplay-copy");
    fs::create_directories(other.path() / "deeper" / "mods");
    // The copy carries the files but not the choice of b, which is on only in memory; b is
    // therefore enabled again after the copy is loaded.
    fs::copy(fx.mods, other.path() / "deeper" / "mods", fs::copy_options::recursive);
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mods_apply_at_launch(other.path() / "deeper" / "mods", kGame, 0x80010000, "", &error)) << error;
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mod_feature_enable(rt.manager, "feat.pkg", "b", true, nullptr));
    EXPECT_EQ(mod_plan_content_fingerprint(), here);
    ASSERT_TRUE(mod_feature_option_set(rt.manager, "feat.pkg", "b", "speed", "3", nullptr));
    EXPECT_NE(mod_plan_content_fingerprint(), here);
    // While plan_ready is false the function answers with an empty text instead of the fingerprint
    // it gave before.
    rt.plan_ready = false;
    EXPECT_EQ(mod_plan_content_fingerprint(), "");
}

TEST(NetplayPlan, TheSessionCheckComparesWithTheNetplayFingerprint) {
    Fixture fx;
    ModRuntime& rt = mod_runtime();
    std::string error;
    // An empty netplay fingerprint means there is no agreed plan to compare with, so the check
    // passes.
    rt.netplay_plan_fingerprint.clear();
    EXPECT_TRUE(netplay_mod_plan_check(&error));
    rt.netplay_plan_fingerprint = mod_plan_content_fingerprint();
    EXPECT_TRUE(netplay_mod_plan_check(&error));
    rt.plan_ready = false;   // nothing resolves here: the reason has no fingerprints
    EXPECT_FALSE(netplay_mod_plan_check(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
}
