/*
 * Checks what the read side of the selection code returns for a given catalog and selection: the
 * version in use, whether a feature is on, option texts, resource paths and orphaned packages. The
 * tests set up the manager's maps by hand instead of going through edit functions, which lets them
 * build states such as a pin on an absent version. Two rules recur: a stored choice comes before a
 * default, and a lookup that finds nothing gives null, false or an empty value. The resource tests
 * also create real files and folders, since a default path counts only if it exists with the right
 * kind.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "common/temp_dir.h"
#include "mods/mod_selection_query.h"
#include "mods_testlib.h"

using namespace TanveliskV4;
namespace fs = std::filesystem;

namespace {

// Builds a resource in one expression so that the tables below stay readable. Leaving out the last
// argument gives a resource that isn't tied to a shared source.
ModResource resource(const std::string& feature, const std::string& id, const std::string& format,
                     const std::string& def, const std::string& shared = "") {
    ModResource r;
    r.feature = feature;
    r.id = id;
    r.format = format;
    r.default_path = def;
    r.shared_source = shared;
    return r;
}

}  // namespace

TEST(ModSelectionQuery, PickedVersionAndEnabledState) {
    ModPackageManager m;
    // The greatest version is added in the middle, so neither the first nor the last one added is
    // the right answer. Comparing as text would also go wrong: "1.2.0" sorts after "1.10.0", but
    // 10 is greater than 2 as a number.
    for (const char* v : {"1.0.0", "1.10.0", "1.2.0"}) {
        ModPackage& p = catalog_add(m, "pkg", v);
        add_feature(p, "on", true);
        add_feature(p, "off", false);
        add_int_option(p, "on", "level", 3);
    }
    // No entry: the greatest version by version order, defaults apply, nothing is added.
    ASSERT_NE(mod_catalog_find_package(m, "pkg"), nullptr);
    EXPECT_EQ(mod_catalog_find_package(m, "pkg")->version, "1.10.0");
    EXPECT_TRUE(mod_feature_is_enabled(m, "pkg", "on"));
    EXPECT_FALSE(mod_feature_is_enabled(m, "pkg", "off"));
    EXPECT_FALSE(mod_feature_is_enabled(m, "pkg", "nope"));
    EXPECT_EQ(mod_feature_option_text(m, "pkg", "on", "level"), "3");
    EXPECT_EQ(mod_feature_option_text(m, "pkg", "on", "unknown"), "");
    EXPECT_EQ(mod_feature_find(m, "pkg", "off")->id, "off");
    // Queries must not leave entries behind. Indexing the map with operator[] inside a query would
    // insert an empty one and fail this check.
    EXPECT_TRUE(m.selections.empty());

    // The two flags are separate because enabled has meaning only when enabled_set is true. In the
    // second row both are false, and the feature still follows its default, which is on.
    struct Case { const char* what; bool has_entry, enabled_set, enabled; bool expect_on; };
    static const Case cases[] = {
        {"default, no choice", false, false, false, true},
        {"choice not set keeps the default", true, false, false, true},
        {"chosen off", true, true, false, false},
        {"chosen on", true, true, true, true},
    };
    for (const Case& c : cases) {
        // Clearing first keeps the choice of one row from reaching the next, which matters most
        // for a row without an entry.
        m.selections.clear();
        if (c.has_entry) m.selections["pkg"].features["on"] = {c.enabled, c.enabled_set, {}, {}};
        EXPECT_EQ(mod_feature_is_enabled(m, "pkg", "on"), c.expect_on) << c.what;
    }

    // A pinned version that is no longer installed: every query gives none, false or empty.
    m.selections.clear();
    m.selections["pkg"].version = "2.0.0";
    // The entry holds a switch and a value on purpose. The checks below show that neither is used
    // while the pinned version is absent, and that the code doesn't fall back to an installed
    // version.
    m.selections["pkg"].features["on"] = {true, true, {{"level", "5"}}, {}};
    EXPECT_EQ(mod_catalog_find_package(m, "pkg"), nullptr);
    EXPECT_EQ(mod_feature_find(m, "pkg", "on"), nullptr);
    EXPECT_FALSE(mod_feature_is_enabled(m, "pkg", "on"));
    EXPECT_EQ(mod_feature_option_text(m, "pkg", "on", "level"), "");
    // Pinning an installed version brings the stored "5" back into use, so the earlier empty
    // answer did not discard it.
    m.selections["pkg"].version = "1.0.0";
    EXPECT_EQ(mod_catalog_find_package(m, "pkg")->version, "1.0.0");
    EXPECT_EQ(mod_feature_option_text(m, "pkg", "on", "level"), "5");
}

TEST(ModSelectionQuery, LegacyFeatureReadsThePackageFields) {
    ModPackageManager m;
    ModPackage& p = catalog_add(m, "old", "1.0.0", true);
    add_bool_option(p, "legacy", "fast");
    ModSelection& s = m.selections["old"];
    // This entry says the opposite of the package fields, which are still at their defaults. Any
    // read of it would turn the next two expectations around.
    s.features["legacy"] = {true, true, {{"fast", "true"}}, {}};   // never read for "legacy"
    EXPECT_FALSE(mod_feature_is_enabled(m, "old", "legacy"));
    EXPECT_EQ(mod_feature_option_text(m, "old", "legacy", "fast"), "false");
    EXPECT_EQ(mod_feature_selection(p, s, "legacy"), nullptr);
    // For this package the switch and the values lie directly in the ModSelection, and changing
    // them there changes both answers.
    s.enabled = true;
    s.values["fast"] = "true";
    EXPECT_TRUE(mod_feature_is_enabled(m, "old", "legacy"));
    EXPECT_EQ(mod_feature_option_text(m, "old", "legacy", "fast"), "true");
}

TEST(ModSelectionQuery, OptionValuesOfAPlanAndConditions) {
    ModPackageManager m;
    ModPackage& p = catalog_add(m, "pkg", "1.0.0");
    add_feature(p, "f", true);
    add_int_option(p, "f", "a", 1);
    add_bool_option(p, "f", "b");
    m.selections["pkg"].features["f"].values["a"] = "7";
    // The plan is a separate map from the live selections. With 7 live, 4 in the plan and 1 as the
    // default, each result shows which source was read.
    ModSelectionMap plan;
    plan["pkg"].features["f"].values["a"] = "4";
    EXPECT_EQ(mod_feature_option_get(m, plan, "pkg", "f", "a"), "4");   // as it stood for the plan
    EXPECT_EQ(mod_feature_option_get(m, ModSelectionMap{}, "pkg", "f", "a"), "1");     // no entry: the default
    // The id is in neither the plan nor the catalog, so there is no default to fall back on.
    EXPECT_EQ(mod_feature_option_get(m, plan, "other", "f", "a"), "");

    const ModSelection& s = m.selections["pkg"];
    // With no conditions there is nothing to fail, so the match holds.
    EXPECT_TRUE(mod_option_values_match(p, s, "f", {}));
    // The value of a comes from the selection, while b has no stored value and is matched through
    // its default "false". One differing pair is enough to fail the match, as the next line shows.
    EXPECT_TRUE(mod_option_values_match(p, s, "f", {{"a", "7"}, {"b", "false"}}));
    EXPECT_FALSE(mod_option_values_match(p, s, "f", {{"a", "7"}, {"b", "true"}}));
    // The comparison is made on text: "07" and "7" are the same number but don't match.
    EXPECT_FALSE(mod_option_values_match(p, s, "f", {{"a", "07"}}));
    EXPECT_FALSE(mod_option_values_match(p, s, "f", {{"zz", "x"}}));
    EXPECT_TRUE(mod_option_values_match(p, s, "f", {{"zz", ""}}));   // unknown reads as empty
}

// Rule 4, one row per case: a chosen path, a default inside the package, and the defaults that
// must not resolve.
TEST(ModSelectionQuery, ResourcePaths) {
    ScopedTempDir dir("mod-resource");
    const fs::path root = dir.path() / "pkg";
    fs::create_directories(root / "packs" / "hd");
    fs::create_directories(dir.path() / "outside");
    write_text(root / "data" / "file.bin", "x");
    write_text(dir.path() / "outside" / "secret.bin", "x");
    // The link lies inside the package folder but points to a folder beside it. A check on the
    // path text alone would accept escape/secret.bin, so the links have to be resolved before the
    // location is judged.
    fs::create_directory_symlink(dir.path() / "outside", root / "escape");

    // The package is built directly and not added to a manager, as the function under test takes
    // the package and the selection themselves.
    ModPackage p;
    p.id = "pkg";
    p.root = root;
    add_feature(p, "f");
    ModFeature legacy;
    legacy.id = "legacy";
    legacy.legacy_feature = true;
    p.features.push_back(legacy);
    // The second row writes its default with a backslash, and the table expects it to resolve to
    // the same folder as the row with a slash. "folder" and "directory" both ask for a directory.
    p.resources = {
        resource("f", "folder", "folder", "packs/hd"),
        resource("f", "dir", "directory", "packs\\hd"),
        resource("f", "file", "file", "data/file.bin"),
        resource("f", "file_is_folder", "file", "packs/hd"),
        resource("f", "folder_is_file", "folder", "data/file.bin"),
        resource("f", "missing", "folder", "packs/none"),
        resource("f", "through_link", "file", "escape/secret.bin"),
        resource("f", "link_folder", "folder", "escape"),
        resource("f", "no_default", "file", ""),
        resource("legacy", "old", "file", "data/file.bin"),
    };
    ModSelection s;
    s.features["f"].resources["chosen"] = "/nowhere/at/all.bin";
    s.features["f"].resources["file"] = "";   // an empty choice falls back to the default
    // The default of this resource exists and would resolve, so getting the chosen path back
    // proves that the choice came first.
    p.resources.push_back(resource("f", "chosen", "file", "data/file.bin"));

    struct Case { const char* feature; const char* id; fs::path expect; };
    const Case cases[] = {
        {"f", "folder", root / "packs/hd"},
        {"f", "dir", root / "packs/hd"},
        {"f", "file", root / "data/file.bin"},
        {"f", "file_is_folder", {}},
        {"f", "folder_is_file", {}},
        {"f", "missing", {}},
        {"f", "through_link", {}},            // exists, but leads outside the package
        {"f", "link_folder", {}},
        {"f", "no_default", {}},
        {"f", "chosen", "/nowhere/at/all.bin"},   // a choice is returned whether or not it exists
        {"f", "unknown", {}},
        {"g", "folder", {}},
        {"legacy", "old", {}},                // "legacy" resources never resolve
    };
    for (const Case& c : cases)
        EXPECT_EQ(mod_resource_path(p, s, c.feature, c.id), c.expect) << c.feature << "/" << c.id;

    // The resource "file" resolved in the table above. With the root cleared, its relative default
    // must give an empty path and not be looked up from the current directory.
    p.root.clear();   // no package folder: no default
    EXPECT_EQ(mod_resource_path(p, s, "f", "file"), fs::path());
}

TEST(ModSelectionQuery, SharedSourcesAndOrphans) {
    ScopedTempDir dir("mod-shared");
    ModPackageManager m;
    // Every package made here names the same source and the same default file, each under its own
    // root. Which of them has a path then depends on the files written below.
    auto add = [&](const std::string& id) -> ModPackage& {
        ModPackage& p = catalog_add(m, id, "1.0.0");
        p.root = dir.path() / id;
        add_feature(p, "f");
        p.resources.push_back(resource("f", "disc", "file", "disc.bin", "donor"));
        return p;
    };
    add("a.first");
    add("b.second");
    add("c.third");
    // The file is left out for a.first, so that package comes first in id order but has no path of
    // its own to offer.
    write_text(dir.path() / "b.second" / "disc.bin", "x");
    write_text(dir.path() / "c.third" / "disc.bin", "x");

    // Only packages with a selection entry take part; the first in id order with a path wins,
    // the asking package included, enabled or not.
    EXPECT_EQ(mod_feature_resource_get(m, "a.first", "f", "disc"), fs::path());
    // A bare index creates the entry, which is enough to take part. The path found belongs to
    // c.third although a.first is asking.
    m.selections["c.third"];
    EXPECT_EQ(mod_feature_resource_get(m, "a.first", "f", "disc"), dir.path() / "c.third" / "disc.bin");
    m.selections["b.second"];
    m.selections["a.first"];
    // All three have entries now. The package a.first is passed over for lack of a file, and
    // b.second comes before c.third.
    EXPECT_EQ(mod_feature_resource_get(m, "a.first", "f", "disc"), dir.path() / "b.second" / "disc.bin");
    // A chosen path counts without the file existing, so a.first now has one and moves ahead of
    // b.second, even when c.third asks.
    m.selections["a.first"].features["f"].resources["disc"] = "/mine.bin";
    EXPECT_EQ(mod_feature_resource_get(m, "c.third", "f", "disc"), fs::path("/mine.bin"));
    // A binding wins over every package's own path.
    m.sources["donor"] = "/bound.bin";
    EXPECT_EQ(mod_feature_resource_get(m, "c.third", "f", "disc"), fs::path("/bound.bin"));
    // The binding is still set, but a package that isn't in the catalog has no resource through
    // which to reach it.
    EXPECT_EQ(mod_feature_resource_get(m, "gone", "f", "disc"), fs::path());

    // Orphans: selected packages whose every version is gone; installed but off is not one.
    m.selections["z.removed"];
    // Here the id is present in the catalog with an empty set of versions. It must count as gone,
    // just like an id that isn't there at all.
    m.packages["y.empty"];
    m.selections["y.empty"];
    EXPECT_EQ(mod_selection_orphans(m), (std::vector<std::string>{"y.empty", "z.removed"}));
}
