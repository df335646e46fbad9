// Media preparation with preparers this test registers: which packages and features are
// prepared, what a preparer gets, which outputs are kept, that a failure leaves the selection
// exactly as it was, and the timing record of each preparer call. Also the imports folder.
#include "mods/mod_media_prepare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "mods/mod_launch_stages.h"
#include "mods_testlib.h"
#include "runtime/trace/launch_timing.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

// What the registered preparers saw and what they do next.
struct PreparerCall {
    // Everything is copied out of the request, so a test can look at the calls after preparation
    // has returned and the request is gone.
    std::string package, feature;
    std::map<std::string, std::string> inputs;
    fs::path imports_dir, disc_image, mods_root;
    // Tells which of the two registered callables ran, since both end up in the same function.
    bool second = false;
};
// In call order, which the tests use to check the order of packages and features. Filled by a
// plain function, so it is global and has to be emptied before each test.
std::vector<PreparerCall> calls;
// Per package id: the outputs to hand back and the answer (error text when false).
struct Script {
    // The defaults describe a preparer that succeeds without producing anything, which is what a
    // package without a script gets.
    MediaPrepareOutputs outputs;
    bool ok = true;
    std::string error;
};
std::map<std::string, Script> scripts;

// Stands behind both registered callables. It records the request before answering, so a refused
// call is listed as well, and it is scripted per package: each feature of a package gets the same
// outputs.
bool preparer(const MediaPrepareRequest& r, MediaPrepareOutputs& out, std::string& error, bool second) {
    calls.push_back({r.package->id, r.feature_id, r.inputs, r.imports_dir, r.disc_image, r.mods_root, second});
    // operator[] adds a default script for an unknown package, which then answers true with no
    // outputs.
    const Script& s = scripts[r.package->id];
    out = s.outputs;
    error = s.error;
    return s.ok;
}

// "t.prep" has both callables, "t.prep.first" only the first.
void register_preparers() {
    // The registration outlives a single test, while the fixture calls this before each one. The
    // static local runs the lambda on the first call and keeps its result for the later ones.
    static const bool once = [] {
        auto first = [](const MediaPrepareRequest& r, MediaPrepareOutputs& o, std::string& e) {
            return preparer(r, o, e, false);
        };
        auto second = [](const MediaPrepareRequest& r, MediaPrepareOutputs& o, std::string& e) {
            return preparer(r, o, e, true);
        };
        // A null second callable is accepted at registration. Its absence shows only when a
        // preparation asks for the second one.
        return mod_preparer_register("t.prep", first, second) && mod_preparer_register("t.prep.first", first, nullptr);
    }();
    ASSERT_TRUE(once);
}

// An input is handed to the preparer, anything else is something it may produce. The hash stays
// empty unless given, and an output without one is refused.
ModResource resource(const std::string& feature, const std::string& id, bool input, bool required,
                     const std::string& sha = "") {
    ModResource r;
    r.feature = feature;
    r.id = id;
    r.label = "Label " + id;
    r.input_only = input;
    r.required = required;
    r.sha256 = sha;
    return r;
}

// 64 characters, the length of a SHA-256 in hex. The output paths in these tests are invented, so
// what counts is that a hash is declared, not that it matches a file.
const std::string kSha(64, 'a');

// A package named "Name <id>" whose preparer is prepare, targeting game, with feature "f"
// (enabled by default) taking input "in" and producing the verified output "out".
ModPackage& prepared_package(ModPackageManager& m, const std::string& id, const std::string& prepare = "t.prep",
                             const std::string& game = "SLUS-00001") {
    // The package is changed in place through the reference, which is also returned so that a test
    // can adjust the stored package further.
    ModPackage& p = catalog_add(m, id, "1.0.0");
    p.name = "Name " + id;
    p.prepare = prepare;
    p.targets.push_back({game, "", ""});
    add_feature(p, "f", true);
    // Both resources are optional, so the plain package prepares without a selection and without
    // outputs. Tests that need a missing input or output add a required one.
    p.resources.push_back(resource("f", "in", true, false));
    p.resources.push_back(resource("f", "out", false, false, kSha));
    return p;
}

struct Outcome {
    bool ok = false;
    std::string error;
};

Outcome prepare(ModPackageManager& m, bool use_second = false, const std::string& game = "SLUS-00001") {
    Outcome o;
    // A marker text: a successful run must leave it as it is, which would go unnoticed if it
    // started out empty.
    o.error = "untouched";
    o.ok = mod_media_prepare(m, game, "/discs/game.cue", "/imports", &o.error, use_second);
    return o;
}

struct MediaPrepare : testing::Test {
    // Also called by hand between the cases of the failure test, so it has to bring back
    // everything a case can change: the recorded calls, the scripts and the manager.
    void SetUp() override {
        register_preparers();
        calls.clear();
        scripts.clear();
        mod_catalog_init(m, "/mods");
        m.selections["zz.other"].values["v"] = "kept";   // an unrelated choice that must survive
    }
    ModPackageManager m;
};

// Eight packages are set up and two may be prepared. The others drop out for one reason each: the
// game does not match, the feature is off by default or by choice, or no preparer is named.
TEST_F(MediaPrepare, OnlyEnabledFeaturesOfPackagesForThisGameArePrepared) {
    // Only the exact text "*" stands for any game; "**" and the empty text below are compared like
    // ordinary ids and match nothing.
    prepared_package(m, "a.any", "t.prep", "*");
    prepared_package(m, "b.stars", "t.prep", "**");
    prepared_package(m, "c.empty", "t.prep", "");   // never valid in a manifest, still not a wildcard
    prepared_package(m, "d.other", "t.prep", "SLES-00002");
    ModPackage& off = prepared_package(m, "e.off");
    off.features[0].default_enabled = false;
    prepared_package(m, "f.chosen-off");
    // The feature is on by default, but the user's stored choice switches it off, and that choice
    // wins.
    m.selections["f.chosen-off"].features["f"] = {false, true, {}, {}};
    ModPackage& plain = catalog_add(m, "g.plain", "1.0.0");   // no preparer
    add_feature(plain, "f", true);
    ModPackage& legacy = prepared_package(m, "h.legacy");
    legacy.features.clear();
    // The feature itself is off by default. It is prepared because a legacy feature follows the
    // switch of the whole package, which is turned on below.
    add_feature(legacy, "legacy", false).legacy_feature = true;
    // The resources added by the helper belong to feature "f", which was just removed.
    legacy.resources.clear();
    m.selections["h.legacy"].enabled = true;

    Outcome o = prepare(m);
    ASSERT_TRUE(o.ok) << o.error;
    // Checked with an assertion because the lines below index into the list.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].package, "a.any");
    EXPECT_EQ(calls[1].package, "h.legacy");
    EXPECT_EQ(calls[1].feature, "legacy");
    EXPECT_EQ(calls[0].disc_image, "/discs/game.cue");
    EXPECT_EQ(calls[0].imports_dir, "/imports");
    EXPECT_EQ(calls[0].mods_root, "/mods");
    EXPECT_FALSE(calls[0].second);
    // An optional input without a selection arrives with an empty path.
    EXPECT_EQ(calls[0].inputs, (std::map<std::string, std::string>{{"in", ""}}));
}

// The package applies to this launch but names no preparer, so the run succeeds without a call and
// without touching the selection or the error text.
TEST_F(MediaPrepare, NothingToPrepareKeepsTheSelection) {
    ModPackage& plain = catalog_add(m, "a.plain", "1.0.0");
    add_feature(plain, "f", true);
    const ModSelectionMap before = m.selections;
    Outcome o = prepare(m);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.error, "untouched");
    EXPECT_EQ(m.selections, before);
    EXPECT_TRUE(calls.empty());
}

// Outputs are stored per feature, not per package, and replace an earlier path while the other
// entries of the feature stay.
TEST_F(MediaPrepare, OutputsBecomeTheFeaturesResourcePaths) {
    ModPackage& p = prepared_package(m, "a.two");
    add_feature(p, "g", true);
    p.resources.push_back(resource("g", "out", false, true, kSha));
    p.resources.push_back(resource("f", "needed", true, true));
    // A required input that the user has chosen, followed by a stale output path that the run must
    // overwrite.
    m.selections["a.two"].features["f"].resources["needed"] = "/media/rom.bin";
    m.selections["a.two"].features["f"].resources["out"] = "/old/out";
    scripts["a.two"].outputs = {{"out", "/imports/a/out.bin"}};

    Outcome o = prepare(m, true);
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].second);
    // The stored path of "out" is not passed along, since it is not an input. "needed" arrives
    // with the chosen path, "in" with an empty one.
    EXPECT_EQ(calls[0].inputs, (std::map<std::string, std::string>{{"in", ""}, {"needed", "/media/rom.bin"}}));
    EXPECT_EQ(calls[1].feature, "g");
    EXPECT_TRUE(calls[1].inputs.empty());
    // Two features producing the same resource id keep one path each.
    const ModSelection& s = m.selections.at("a.two");
    EXPECT_EQ(s.features.at("f").resources.at("out"), "/imports/a/out.bin");
    EXPECT_EQ(s.features.at("f").resources.at("needed"), "/media/rom.bin");
    // Feature "g" had no entry before. Storing its path creates one, and that must not look like a
    // choice by the user.
    const ModFeatureSelection& g = s.features.at("g");
    EXPECT_EQ(g.resources.at("out"), "/imports/a/out.bin");
    EXPECT_FALSE(g.enabled || g.enabled_set);   // created for the path only
    EXPECT_EQ(m.selections.at("zz.other").values.at("v"), "kept");
}

// Each case adds one failing package behind one that succeeds. The selection must come out equal
// to the copy taken before, so results cannot be written to it until every preparer has answered
// and its outputs have been checked.
TEST_F(MediaPrepare, AnyFailureLeavesTheSelectionAsItWas) {
    struct Case {
        const char* what;
        std::function<void(ModPackageManager&)> setup;
        std::string error;
    };
    // Failures tied to a package start with its name, while a refused output gives a fixed text
    // without it. With the second callable missing, nothing follows the name.
    const Case cases[] = {
        {"preparer not registered", [](ModPackageManager& mm) { prepared_package(mm, "b.x", "t.missing"); },
         "Name b.x: media preparer is not installed"},
        {"required input not selected",
         [](ModPackageManager& mm) { prepared_package(mm, "b.x").resources.push_back(resource("f", "rom", true, true)); },
         "Name b.x: select Label rom"},
        {"preparer refuses",
         [](ModPackageManager& mm) {
             prepared_package(mm, "b.x");
             // No outputs, the answer false and the reason, in the order of the Script fields.
             scripts["b.x"] = {{}, false, "bad dump"};
         },
         "Name b.x: bad dump"},
        {"second callable missing", [](ModPackageManager& mm) { prepared_package(mm, "b.x", "t.prep.first"); },
         "Name b.x: "},
        {"output of an undeclared resource",
         [](ModPackageManager& mm) {
             prepared_package(mm, "b.x");
             // "out" alone would be accepted. One undeclared entry beside it makes the whole
             // preparation fail.
             scripts["b.x"].outputs = {{"out", "/i/o"}, {"extra", "/i/e"}};
         },
         "preparer returned an undeclared or unverified output"},
        {"output of a resource without sha256",
         [](ModPackageManager& mm) {
             // Declared as an output but without a hash, so it counts as unverified.
             prepared_package(mm, "b.x").resources.push_back(resource("f", "loose", false, false));
             scripts["b.x"].outputs = {{"loose", "/i/l"}};
         },
         "preparer returned an undeclared or unverified output"},
        {"output of an input",
         [](ModPackageManager& mm) {
             prepared_package(mm, "b.x");
             scripts["b.x"].outputs = {{"in", "/i/in"}};
         },
         "preparer returned an undeclared or unverified output"},
        {"required output omitted",
         [](ModPackageManager& mm) {
             // "out" is optional and delivered, "must" is required and missing, so delivering some
             // outputs is not enough.
             prepared_package(mm, "b.x").resources.push_back(resource("f", "must", false, true, kSha));
             scripts["b.x"].outputs = {{"out", "/i/o"}};
         },
         "Name b.x: preparer omitted Label must"},
    };
    for (const Case& c : cases) {
        // The fixture runs SetUp once per test, not per case. Without this call the packages and
        // scripts of earlier cases would still be there.
        SetUp();
        // An earlier package prepares successfully; its output must not be kept either.
        prepared_package(m, "a.first");
        scripts["a.first"].outputs = {{"out", "/imports/first"}};
        c.setup(m);
        const ModSelectionMap before = m.selections;
        // One case asks for the second callable. The first package has both, so the failure comes
        // from the package under test.
        Outcome o = prepare(m, std::string(c.what) == "second callable missing");
        EXPECT_FALSE(o.ok) << c.what;
        EXPECT_EQ(o.error, c.error) << c.what;
        EXPECT_EQ(m.selections, before) << c.what;
    }
    // The error text is optional.
    SetUp();
    prepared_package(m, "b.x", "t.missing");
    // Empty paths do no harm here, as the run already fails on the unregistered preparer.
    EXPECT_FALSE(mod_media_prepare(m, "SLUS-00001", "", "", nullptr, false));
}

// Three preparer calls inside one outer scope must give four records, each preparer record
// pointing to the outer one and carrying its package, feature and result.
TEST_F(MediaPrepare, EachPreparerCallIsTimed) {
    // Labels keep 63 characters. This id has 2 + 70 = 72, and the feature name below has 64, one
    // too many.
    const std::string long_id = "p." + std::string(70, 'k');
    const std::string long_feature(64, 'g');
    ModPackage& p = prepared_package(m, long_id);
    add_feature(p, long_feature, true);
    prepared_package(m, "q.fails");
    scripts["q.fails"] = {{}, false, "no"};
    // The records are shared by the whole process, so those of earlier tests are dropped before
    // counting.
    launch_timing_reset();
    {
        PerfScope outer(LAUNCH_PREPARE_RESOURCES);
        EXPECT_FALSE(prepare(m).ok);
        // Ended explicitly so that the outer record exists before the samples are read.
        perf_scope_end(outer);
    }
    LaunchTimingSample ev[8];
    ASSERT_EQ(launch_timing_read(ev, nullptr, 8, nullptr, nullptr), 4u);
    // A record is written when its scope ends, so the outer one comes last, at index 3, behind the
    // calls it encloses.
    const LaunchTimingSample& outer = ev[3];
    EXPECT_EQ(outer.stage, LAUNCH_PREPARE_RESOURCES);
    EXPECT_STREQ(mod_launch_stage_name(outer.stage), "prepare_resources");
    struct Expect {
        std::string package, feature;
        uint32_t truncated, ok;
    };
    // One flag covers both labels: the first row has it set although "f" fits, because the package
    // id was cut. The failed call is recorded too, with ok at 0.
    const Expect expect[] = {
        {long_id.substr(0, 63), "f", 1, 1},
        {long_id.substr(0, 63), long_feature.substr(0, 63), 1, 1},
        {"q.fails", "f", 0, 0},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ev[i].stage, LAUNCH_MEDIA_PROVIDER) << i;
        EXPECT_STREQ(mod_launch_stage_name(ev[i].stage), "media_provider");
        EXPECT_EQ(ev[i].parent_id, outer.scope_id) << i;
        EXPECT_EQ(ev[i].package_label, expect[i].package) << i;
        EXPECT_EQ(ev[i].feature_label, expect[i].feature) << i;
        EXPECT_EQ(ev[i].labels_truncated, expect[i].truncated) << i;
        EXPECT_EQ(ev[i].ok, expect[i].ok) << i;
    }
    launch_timing_reset();
}

// Sets or unsets an environment variable for one test, restoring it afterwards.
struct EnvVar {
    std::string name;
    // Keeps a variable that was unset apart from one that was set to empty text, so each is
    // restored as it was.
    bool had;
    std::string old;
    EnvVar(const char* n, const char* value) : name(n) {
        const char* v = std::getenv(n);
        had = v != nullptr;
        // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
        if (v) old = v;
        // setenv copies the text, so callers may pass the c_str() of a temporary path. The last
        // argument lets it replace an existing value.
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    // Nested objects on the same variable are destroyed in reverse order, so each puts back the
    // value it found and the first one restores the original.
    ~EnvVar() {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

TEST(ModImportsDir, PrivateFolderUnderTheDataHome) {
    ScopedTempDir dir;
    EnvVar data("XDG_DATA_HOME", dir.path().c_str());
    // Set only to show that it is not used here; the check below makes sure its folder is not
    // created.
    EnvVar local("LOCALAPPDATA", (dir.path() / "windows").c_str());
    fs::path out;
    std::string error;
    ASSERT_TRUE(mod_imports_dir(out, &error)) << error;
    EXPECT_EQ(out, dir.path() / "tanvelisk" / "imports");
    // Exactly read, write and search for the owner and nothing for group or others, that is mode
    // 0700.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(dir.path() / "windows"));
    EXPECT_TRUE(mod_imports_dir(out, &error)) << error;   // an existing private folder is reused

    {
        // A relative data home is ignored; HOME is used instead.
        EnvVar rel("XDG_DATA_HOME", "relative/data");
        EnvVar home("HOME", (dir.path() / "home").c_str());
        ASSERT_TRUE(mod_imports_dir(out, &error)) << error;
        EXPECT_EQ(out, dir.path() / "home" / ".local" / "share" / "tanvelisk" / "imports");
    }

    // Something that is not a folder already sits there (a link to a folder included).
    ScopedTempDir other;
    fs::create_directories(other.path() / "tanvelisk");
    // The link leads to a real folder this user owns, so following it would find nothing to object
    // to. The refusal must come from looking at the link itself.
    fs::create_directory_symlink(dir.path(), other.path() / "tanvelisk" / "imports");
    EnvVar planted("XDG_DATA_HOME", other.path().c_str());
    EXPECT_FALSE(mod_imports_dir(out, &error));
    EXPECT_NE(error.find("not a folder owned by this user"), std::string::npos) << error;
    // The refused entry is left in place, not replaced by a fresh folder.
    EXPECT_TRUE(fs::is_symlink(other.path() / "tanvelisk" / "imports"));
}

// Looking up the folder comes before any preparer runs, so a failed lookup must leave no calls, no
// changed selection and no stray files.
TEST_F(MediaPrepare, LaunchWithoutAnImportsFolderFailsAndCreatesNothing) {
    ScopedTempDir dir;
    EnvVar data("XDG_DATA_HOME", nullptr);
    EnvVar home("HOME", nullptr);
    const fs::path cwd = fs::current_path();
    // If a relative path were used in place of the missing home, its folder would appear in this
    // empty directory and the emptiness check below would fail.
    fs::current_path(dir.path());
    prepared_package(m, "a.x");
    scripts["a.x"].outputs = {{"out", "/i/o"}};
    const ModSelectionMap before = m.selections;
    std::string error;
    EXPECT_FALSE(mod_media_prepare_for_launch(m, "SLUS-00001", "/d.cue", &error));
    EXPECT_EQ(error, "cannot locate imports folder (set XDG_DATA_HOME or HOME)");
    EXPECT_EQ(m.selections, before);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // Put back before the temporary directory is removed, so that later code does not run in a
    // deleted folder.
    fs::current_path(cwd);

    // With a data home the launch prepares into the private folder.
    EnvVar set("XDG_DATA_HOME", dir.path().c_str());
    ASSERT_TRUE(mod_media_prepare_for_launch(m, "SLUS-00001", "/d.cue", &error)) << error;
    // The list was not cleared in between; a count of one also confirms that the failed attempt
    // added nothing.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].imports_dir, dir.path() / "tanvelisk" / "imports");
}

}  // namespace
