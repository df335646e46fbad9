/*
 * Exercises the edit functions that change a package or feature selection, and compares the live
 * selection map before and after each call. The fixture fills one catalog with a package-style
 * package in two versions, a package holding one feature, and a package whose features depend on
 * each other. One table then drives the refusals, while the later tests chain edits on that same
 * manager, so each step there starts from the state the previous one left. Results are read back
 * partly through the query functions and partly straight from the selections and sources maps.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/temp_dir.h"
#include "mods/mod_selection_edit.h"
#include "mods/mod_selection_query.h"
#include "mods_testlib.h"

using namespace TanveliskV4;
namespace fs = std::filesystem;

namespace {

// Googletest builds a new fixture for each TEST_F, so the folder and the manager start fresh in
// every test. The folder is declared first and is therefore destroyed last, after the manager
// whose selections may name paths in it.
struct ModSelectionEdit : ::testing::Test {
    ScopedTempDir dir{"mod-edit"};
    ModPackageManager m;

    // Only the catalog and one real file are prepared here. No selection entry is written, which
    // lets the tests tell an entry made by an edit from one that was already there.
    void SetUp() override {
        ModPackage& old = catalog_add(m, "old", "1.0.0", true);   // package-style
        add_int_option(old, "legacy", "speed", 1);
        catalog_add(m, "old", "2.0.0", true);
        ModPackage& one = catalog_add(m, "one", "1.0.0");   // a single feature, still feature-style
        add_feature(one, "only");

        ModPackage& p = catalog_add(m, "pkg", "1.0.0");
        for (const char* f : {"a", "b", "c", "d"}) add_feature(p, f);
        add_feature(p, "range");
        add_int_option(p, "range", "lo", 2);
        add_int_option(p, "range", "hi", 4);
        add_bool_option(p, "b", "mode", "true");
        add_requires(p, "a", "b", "mode", "true");   // a needs b with mode on
        add_requires(p, "c", "a");                   // c needs a
        // The constraint lists lo before hi, so lo must not exceed hi. The defaults 2 and 4
        // satisfy it, and a test has to change a value before it can see a refusal.
        ModConstraint order;
        order.feature = "range";
        order.options = {"lo", "hi"};
        p.constraints.push_back(order);
        // One object is reused for three resources, as push_back copies it. Fields carry over from
        // one push to the next, so each push sets just what differs from the one before.
        ModResource r;
        r.feature = "d";
        r.id = "file";
        p.resources.push_back(r);
        r.id = "folder";
        r.format = "folder";
        p.resources.push_back(r);
        r.id = "disc";
        // The format has to go back to "file" here, or disc would keep the "folder" set for the
        // resource before it. Having shared_source set is what makes disc differ from the first
        // resource.
        r.format = "file";
        r.shared_source = "donor";
        p.resources.push_back(r);
        write_text(dir.path() / "file.bin", "x");
    }
    bool on(const std::string& feature) { return mod_feature_is_enabled(m, "pkg", feature); }
};

}  // namespace

TEST_F(ModSelectionEdit, MessagesOfRefusedEdits) {
    m.selections["old"].version = "9.9.9";   // pins a version that is not installed
    const fs::path folder = dir.path(), file = dir.path() / "file.bin", none = dir.path() / "none";
    // Each row holds its edit as a callable, so nothing runs while the table is built. The lambdas
    // capture by reference and act on the manager as it stands when the loop reaches them.
    struct Case { const char* what; std::function<bool(std::string*)> edit; const char* message; };
    // Rows come in groups by function. The two value rows for lo show different limits: "11" is
    // refused although a later test stores "10" for hi, and "02" is refused although 2 is the
    // default, because the text itself must be in canonical form.
    const Case cases[] = {
        {"enable unknown", [&](std::string* e) { return mod_package_enable(m, "nope", true, e); },
         "package is not installed"},
        {"enable pinned missing", [&](std::string* e) { return mod_package_enable(m, "old", true, e); },
         "package/version is not installed"},
        {"enable single feature", [&](std::string* e) { return mod_package_enable(m, "one", true, e); },
         "feature-style packages must be enabled per feature"},
        {"pin missing", [&](std::string* e) { return mod_package_select_version(m, "old", "3.0.0", e); },
         "package version is not installed"},
        {"pin empty", [&](std::string* e) { return mod_package_select_version(m, "old", "", e); },
         "package version is not installed"},
        {"pin unknown", [&](std::string* e) { return mod_package_select_version(m, "nope", "1.0.0", e); },
         "package version is not installed"},
        {"option pinned missing", [&](std::string* e) { return mod_package_option_set(m, "old", "speed", "2", e); },
         "package/version is not installed"},
        {"option feature-style", [&](std::string* e) { return mod_package_option_set(m, "pkg", "lo", "2", e); },
         "feature-style package options must name a feature"},
        {"feature unknown", [&](std::string* e) { return mod_feature_enable(m, "pkg", "zz", true, e); },
         "unknown package feature"},
        {"feature of missing package", [&](std::string* e) { return mod_feature_enable(m, "nope", "a", true, e); },
         "unknown package feature"},
        {"feature option unknown", [&](std::string* e) { return mod_feature_option_set(m, "pkg", "a", "lo", "1", e); },
         "unknown feature option"},
        {"feature option value", [&](std::string* e) { return mod_feature_option_set(m, "pkg", "range", "lo", "11", e); },
         "invalid feature option value"},
        {"feature option not canonical", [&](std::string* e) { return mod_feature_option_set(m, "pkg", "range", "lo", "02", e); },
         "invalid feature option value"},
        {"resource unknown", [&](std::string* e) { return mod_feature_resource_set(m, "pkg", "a", "file", file, e); },
         "unknown feature resource"},
        {"resource empty", [&](std::string* e) { return mod_feature_resource_set(m, "pkg", "d", "file", "", e); },
         "resource path is empty"},
        {"file given a folder", [&](std::string* e) { return mod_feature_resource_set(m, "pkg", "d", "file", folder, e); },
         "selected resource path is not a file"},
        {"file missing", [&](std::string* e) { return mod_feature_resource_set(m, "pkg", "d", "file", none, e); },
         "selected resource path is not a file"},
        {"folder given a file", [&](std::string* e) { return mod_feature_resource_set(m, "pkg", "d", "folder", file, e); },
         "selected resource path is not a directory"},
        {"folder missing", [&](std::string* e) { return mod_feature_resource_set(m, "pkg", "d", "folder", none, e); },
         "selected resource path is not a directory"},
    };
    for (const Case& c : cases) {
        // These are copies, not references, so an edit that wrote something before failing would
        // show up in the comparison below.
        const ModSelectionMap before = m.selections;
        const auto sources = m.sources;
        std::string message;
        EXPECT_FALSE(c.edit(&message)) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        // A refused edit changes nothing; the two feature edits may leave an empty entry.
        ModSelectionMap after = m.selections;
        // The allowance is narrow: the entry must be new and equal to a default ModSelection. An
        // entry with a version, a value or a feature in it still fails the comparison. The erase
        // works on the copy, so the live map is left for the reset below.
        if (!before.count("pkg") && after.count("pkg") && after["pkg"] == ModSelection{}) after.erase("pkg");
        EXPECT_EQ(after, before) << c.what;
        EXPECT_EQ(m.sources, sources) << c.what;
        // Puts back the starting state, so that every row sees old pinned to 9.9.9 and no entry
        // for pkg, whatever the row before it did.
        m.selections = before;
    }

    // Package-style options: a known option and value is stored, else refused.
    m.selections["old"].version = "1.0.0";
    std::string message;
    // With the pin on an installed version the package is found, and the checks on the option name
    // and then on its value can be reached.
    EXPECT_FALSE(mod_package_option_set(m, "old", "nope", "1", &message));
    EXPECT_EQ(message, "unknown package option");
    EXPECT_FALSE(mod_package_option_set(m, "old", "speed", "x", &message));
    EXPECT_EQ(message, "invalid option value");
    // A null message pointer is accepted on this successful call, so a caller that doesn't want
    // the text may pass none.
    EXPECT_TRUE(mod_package_option_set(m, "old", "speed", "7", nullptr));
    EXPECT_EQ(m.selections["old"].values["speed"], "7");
}

TEST_F(ModSelectionEdit, PackageSwitchAndVersionPin) {
    // The text is preset to show that a successful edit leaves the caller's message alone. It is
    // therefore no sign of failure; the return value is.
    std::string message = "kept";
    ASSERT_TRUE(mod_package_select_version(m, "old", "1.0.0", &message));
    EXPECT_FALSE(mod_feature_is_enabled(m, "old", "legacy"));   // pinning does not enable
    ASSERT_TRUE(mod_package_enable(m, "old", true, &message));
    EXPECT_TRUE(mod_feature_is_enabled(m, "old", "legacy"));
    // Enabling keeps the earlier pin, even though the newer 2.0.0 is installed too.
    EXPECT_EQ(m.selections["old"].version, "1.0.0");
    EXPECT_EQ(message, "kept");
}

TEST_F(ModSelectionEdit, FeatureEditsRepairAndCheck) {
    std::string message;
    // Switching c on switches a on, and b with its required mode, in one commit.
    m.selections["pkg"].features["b"].values["mode"] = "false";
    // The chain has two links: c needs a, and a needs b with mode "true". The stored "false" would
    // break the second link, so the edit has to change an option value as well as two switches.
    ASSERT_TRUE(mod_feature_enable(m, "pkg", "c", true, &message)) << message;
    EXPECT_TRUE(on("a") && on("b") && on("c"));
    EXPECT_EQ(mod_feature_option_text(m, "pkg", "b", "mode"), "true");

    // Switching b off turns a off and the c that needs a, in the same call.
    ASSERT_TRUE(mod_feature_enable(m, "pkg", "b", false, &message)) << message;
    EXPECT_FALSE(on("a") || on("b") || on("c"));

    // An option change that breaks a's required value turns a (and c) off; the edit succeeds.
    ASSERT_TRUE(mod_feature_enable(m, "pkg", "c", true, &message));
    ASSERT_TRUE(mod_feature_option_set(m, "pkg", "b", "mode", "false", &message)) << message;
    // The requirement of a on b now fails and c falls with a. The feature b stays on because its
    // own option changed and nothing it needs was broken.
    EXPECT_FALSE(on("a") || on("c"));
    EXPECT_TRUE(on("b"));

    // Switching on a feature whose ordered options are out of order is refused, and the live
    // selection stays exactly as it was.
    ASSERT_TRUE(mod_feature_option_set(m, "pkg", "range", "lo", "9", &message));   // range is off: holds
    // At this point lo is 9 and hi still has its default of 4. That was stored without complaint
    // because the order is checked for a feature that is on, and this copy records the state a
    // refused switch must leave.
    const ModSelection before = m.selections["pkg"];
    EXPECT_FALSE(mod_feature_enable(m, "pkg", "range", true, &message));
    EXPECT_EQ(message, "pkg/range: lo must be less than or equal to hi");
    EXPECT_EQ(m.selections["pkg"], before);
    EXPECT_FALSE(on("range"));
    // Raising hi first makes the pair 9 and 10, which is in order, so the same switch that was
    // refused above now succeeds.
    ASSERT_TRUE(mod_feature_option_set(m, "pkg", "range", "hi", "10", &message));
    EXPECT_TRUE(mod_feature_enable(m, "pkg", "range", true, &message)) << message;
    const ModSelection enabled = m.selections["pkg"];
    // With range on, hi at 8 would fall below lo at 9, and the edit is refused. This differs from
    // a broken requirement, where the edit goes through and the dependent features are turned off.
    EXPECT_FALSE(mod_feature_option_set(m, "pkg", "range", "hi", "8", &message));
    EXPECT_EQ(message, "pkg/range: lo must be less than or equal to hi");
    EXPECT_EQ(m.selections["pkg"], enabled);

    // A requirement on a missing feature: its own message, no prefix.
    add_requires(m.packages["pkg"]["1.0.0"], "d", "ghost");
    // The new requirement was added straight to the catalog entry, so d can't be repaired by
    // switching something else on. The selection must still equal the copy taken when range was
    // enabled.
    EXPECT_FALSE(mod_feature_enable(m, "pkg", "d", true, &message));
    EXPECT_EQ(message, "d: has an invalid feature requirement");
    EXPECT_EQ(m.selections["pkg"], enabled);
}

TEST_F(ModSelectionEdit, ResourceChoices) {
    ModPackage& other = catalog_add(m, "other", "1.0.0");
    add_feature(other, "x");
    ModResource r;
    r.feature = "x";
    r.id = "media";
    r.shared_source = "donor";
    other.resources.push_back(r);
    // Indexing alone creates a default entry for other. It holds no path, so the path read at the
    // end of the test can't come from here.
    m.selections["other"];

    const fs::path file = dir.path() / "file.bin";
    std::string message;
    ASSERT_TRUE(mod_feature_resource_set(m, "pkg", "d", "file", file, &message)) << message;
    EXPECT_EQ(m.selections["pkg"].features["d"].resources["file"], file.string());
    // Choosing a path creates the feature entry but doesn't count as an on or off choice, so the
    // feature's default state still applies.
    EXPECT_FALSE(m.selections["pkg"].features["d"].enabled_set);
    ASSERT_TRUE(mod_feature_resource_set(m, "pkg", "d", "folder", dir.path(), &message));

    // A shared-source resource binds the source instead; every sharer then reads it.
    ASSERT_TRUE(mod_feature_resource_set(m, "pkg", "d", "disc", file, &message));
    EXPECT_EQ(m.sources.at("donor"), file);
    // The path must be stored in one place. A copy left under the feature would be a second value
    // that could disagree with the binding.
    EXPECT_FALSE(m.selections["pkg"].features["d"].resources.count("disc"));
    EXPECT_EQ(mod_feature_resource_get(m, "other", "x", "media"), file);
}
