/*
 * Builds real package trees in a temporary folder, refreshes the catalog over them and checks
 * three results: the package map, the list of ignored manifests and the files on disk. The fixture
 * gives each test a manager with its own root. The catalog reads the disk only on refresh, so a
 * test writes its packages first and refreshes again after changing a setting. Forced
 * file-operation failures belong to the process and not to the fixture, so they are reset around
 * each test and again before the migration test inspects its trees.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/temp_dir.h"
#include "mods/mod_catalog.h"
#include "mods_testlib.h"
#include "platform/fs_tree.h"

using namespace TanveliskV4;
namespace fs = std::filesystem;

namespace {

struct CatalogFixture : ::testing::Test {
    ScopedTempDir dir{"mod-catalog"};
    ModPackageManager m;
    fs::path bundled, installed, legacy;

    void SetUp() override {
        // A test may stop early at a failed ASSERT, so forced failures are cleared on the way in
        // as well as in TearDown.
        fs_tree_reset();
        // The root has to be set first, because the folder paths below are derived from it.
        mod_catalog_init(m, fs::path(dir.path()));
        bundled = mod_bundled_dir(m);
        installed = mod_installed_dir(m);
        legacy = m.root / "packages";
    }
    void TearDown() override { fs_tree_reset(); }

    bool refresh(std::string* error = nullptr) { return mod_catalog_refresh(m, error); }
    // An empty version asks for the greatest one stored under the id. Any other version must match
    // a stored key, and the result is null when nothing does.
    const ModPackage* find(const std::string& id, const std::string& version = "") {
        return mod_catalog_find(m.packages, id, version);
    }
};

}  // namespace

TEST_F(CatalogFixture, InitAndSetRoot) {
    fs::path root = "/somewhere/mods";
    ModPackageManager fresh;
    mod_catalog_init(fresh, std::move(root));
    // The path was handed over with std::move, so an empty source shows that init took it over
    // instead of copying it.
    EXPECT_TRUE(root.empty());
    EXPECT_EQ(fresh.root, "/somewhere/mods");
    EXPECT_TRUE(fresh.allow_developer_features);
    EXPECT_EQ(mod_installed_dir(fresh), "/somewhere/mods/installed");

    // Both containers are filled so that the difference shows: changing the root empties the
    // packages but leaves the ignored list with its one entry.
    fresh.ignored_manifests.push_back("kept");
    fresh.packages["a"]["1.0.0"] = ModPackage{};
    fs::path other = "/else";
    mod_catalog_set_root(fresh, std::move(other));
    EXPECT_EQ(fresh.root, "/else");
    EXPECT_TRUE(fresh.packages.empty());
    EXPECT_EQ(fresh.ignored_manifests.size(), 1u);
}

TEST_F(CatalogFixture, EmptyOrMissingFolderGivesAnEmptyCatalog) {
    // Neither folder exists yet, and a missing tree counts as an empty one. Only something that is
    // there but cannot be listed makes the refresh fail.
    EXPECT_TRUE(refresh());
    EXPECT_TRUE(m.packages.empty());
    EXPECT_TRUE(m.ignored_manifests.empty());
    fs::create_directories(bundled);
    fs::create_directories(installed);
    EXPECT_TRUE(refresh());
    EXPECT_TRUE(m.packages.empty());
}

TEST_F(CatalogFixture, RefreshSetsOriginAndOverrides) {
    write_package(bundled, "same", "1.0.0", "name = \"Bundled\"");
    write_package(installed, "same", "1.0.0", "name = \"Installed\"");
    write_package(bundled, "other", "1.0.0");
    write_package(installed, "other", "2.0.0");
    write_package(installed, "mine", "1.0.0");
    write_package(bundled, "shipped", "1.0.0");
    // Here the folder says 1.0.0 and the manifest 1.0.1, while in the next package the id differs.
    // Either mismatch alone keeps a package out of the catalog.
    write_package(bundled, "a.b", "1.0.0", "", "a.b", "1.0.1");    // folder and manifest disagree
    write_package(installed, "x.y", "1.0.0", "", "x.z");
    write_text(installed / "bad" / "1.0.0" / "manifest.toml", "format_version = 9\n");
    fs::create_directories(installed / "empty" / "1.0.0");          // no manifest: skipped silently
    write_text(installed / "loose-file", "not a package");
    ASSERT_TRUE(refresh());

    struct Case { const char* id; const char* version; uint32_t origin; bool overrides; const char* name; };
    // Overriding goes by id and not by version: "other" 2.0.0 counts as an override because 1.0.0
    // of the same id is bundled, yet both versions stay. With equal versions, as in "same", the
    // installed package replaces the bundled one.
    static const Case cases[] = {
        {"same", "1.0.0", MOD_ORIGIN_INSTALLED, true, "Installed"},
        {"other", "1.0.0", MOD_ORIGIN_BUNDLED, false, "A"},
        {"other", "2.0.0", MOD_ORIGIN_INSTALLED, true, "A"},
        {"mine", "1.0.0", MOD_ORIGIN_INSTALLED, false, "A"},
        {"shipped", "1.0.0", MOD_ORIGIN_BUNDLED, false, "A"},
    };
    for (const Case& c : cases) {
        const ModPackage* p = find(c.id, c.version);
        ASSERT_NE(p, nullptr) << c.id << " " << c.version;
        EXPECT_EQ(p->origin, c.origin) << c.id;
        EXPECT_EQ(p->overrides_bundled, c.overrides) << c.id;
        EXPECT_EQ(p->name, c.name) << c.id;
        // The origin serves as a truth value here, so this holds only while the bundled constant
        // is zero and the installed one is not.
        EXPECT_EQ(p->root, (c.origin ? installed : bundled) / c.id / c.version);
    }
    // The outer map is keyed by id, so the two versions of "other" count once: same, other, mine
    // and shipped.
    EXPECT_EQ(m.packages.size(), 4u);
    EXPECT_EQ(find("a.b"), nullptr);
    EXPECT_EQ(find("bad"), nullptr);

    // Two path mismatches and one unreadable format make three. The empty version folder and the
    // loose file add no entry.
    ASSERT_EQ(m.ignored_manifests.size(), 3u);
    const std::string mismatch = " package path does not match manifest id/version";
    auto has = [&](const std::string& text) {
        for (const std::string& s : m.ignored_manifests)
            if (s == text) return true;
        return false;
    };
    EXPECT_TRUE(has((bundled / "a.b" / "1.0.0" / "manifest.toml").string() + ":" + mismatch));
    EXPECT_TRUE(has((installed / "x.y" / "1.0.0" / "manifest.toml").string() + ":" + mismatch));
    const std::string bad = (installed / "bad" / "1.0.0" / "manifest.toml").string() + ": ";
    bool bad_listed = false;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the wording of the parse error open.
    for (const std::string& s : m.ignored_manifests) bad_listed |= s.rfind(bad, 0) == 0;
    EXPECT_TRUE(bad_listed);

    // A second refresh rebuilds the same catalog rather than adding to it.
    ASSERT_TRUE(refresh());
    EXPECT_EQ(m.packages.size(), 4u);
    EXPECT_EQ(m.ignored_manifests.size(), 3u);
}

TEST_F(CatalogFixture, FindPicksTheGreatestVersion) {
    write_package(installed, "p", "1.2.0");
    write_package(installed, "p", "1.10.0");
    // Versions compare by number and not as text, where "1.10.0" would sort before "1.2.0". The
    // pre-release ranks below its release, so plain 1.10.0 is the greatest.
    write_package(installed, "p", "1.10.0-rc.1");
    // "01.0.0" and "1.0.0" are equal as versions but are two separate map keys, which sets up the
    // tie checked below.
    write_package(installed, "q", "01.0.0");
    write_package(installed, "q", "1.0.0");
    ASSERT_TRUE(refresh());
    ASSERT_NE(find("p"), nullptr);
    EXPECT_EQ(find("p")->version, "1.10.0");
    EXPECT_EQ(find("p", "1.2.0")->version, "1.2.0");
    EXPECT_EQ(find("p", "1.3.0"), nullptr);
    EXPECT_EQ(find("nope"), nullptr);
    EXPECT_EQ(find("q")->version, "01.0.0");   // equal versions: the first key wins
    // Indexing creates an id without versions, for which the lookup must return null instead of
    // reaching into an empty map.
    m.packages["empty"];
    EXPECT_EQ(find("empty"), nullptr);
}

TEST_F(CatalogFixture, DeveloperFeaturesAreDroppedWhenNotAllowed) {
    const std::string dev_only = "format_version = 6\nchannel = \"developer\"";
    // This package is developer-only as a whole, while "mixed" below has one ordinary feature,
    // "s", and one developer feature, "d".
    write_package(installed, "devpkg", "1.0.0", dev_only);
    const std::string mixed_tables = std::string(kTarget) +
        "[[feature]]\nid = \"s\"\nname = \"S\"\n"
        "[[feature]]\nid = \"d\"\nname = \"D\"\nchannel = \"developer\"\n"
        "[[option]]\nfeature = \"d\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"
        "[[option]]\nfeature = \"s\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"
        "[[constraint]]\nfeature = \"d\"\nkind = \"requires_feature\"\nrequires_feature = \"s\"\n"
        "[[constraint]]\nfeature = \"s\"\nkind = \"requires_feature\"\nrequires_feature = \"d\"\n";
    write_text(installed / "mixed" / "1.0.0" / "manifest.toml",
               manifest_text("id = \"mixed\"\nformat_version = 6", mixed_tables));

    ASSERT_TRUE(refresh());
    ASSERT_NE(find("devpkg"), nullptr);
    EXPECT_EQ(find("mixed")->features.size(), 2u);

    m.allow_developer_features = false;
    ASSERT_TRUE(refresh());
    EXPECT_EQ(find("devpkg"), nullptr);
    // A developer package is left out by choice and not as an error, so it adds nothing to the
    // ignored list.
    EXPECT_TRUE(m.ignored_manifests.empty());
    const ModPackage* mixed = find("mixed");
    ASSERT_NE(mixed, nullptr);
    ASSERT_EQ(mixed->features.size(), 1u);
    EXPECT_EQ(mixed->features[0].id, "s");
    ASSERT_EQ(mixed->options.size(), 1u);
    EXPECT_EQ(mixed->options[0].feature, "s");
    ASSERT_EQ(mixed->constraints.size(), 1u);   // kept: its reference to "d" is not touched
    EXPECT_EQ(mixed->constraints[0].requires_feature, "d");
}

TEST_F(CatalogFixture, AFolderThatCannotBeListedFailsTheRefresh) {
    // The bundled tree can be read and its package is stored before the scan fails on the
    // installed tree.
    write_package(bundled, "kept", "1.0.0");
    write_text(installed, "a file where the installed tree should be");
    std::string error;
    EXPECT_FALSE(refresh(&error));
    EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("cannot scan packages: ").size());
    EXPECT_NE(find("kept"), nullptr);   // what was stored before the failure stays
}

TEST_F(CatalogFixture, LegacyPackagesMoveIntoInstalled) {
    struct Case {
        const char* name;
        bool in_bundled, in_installed;   // the same id/version already exists there
        bool file_at_installed_id;       // a plain file where installed/<id> should be
        bool rename_fails;               // as across file systems: the copy fallback runs
        // -1 forces no copy failure, while 3 makes the copy break off partway.
        int copy_fails_after;
        int failures;                    // count in the warning, 0 none
        bool moved;                      // the legacy package is now in installed/
    };
    static const Case cases[] = {
        {"also bundled", true, false, false, false, -1, 0, false},
        {"also installed", false, true, false, false, -1, 0, false},
        {"renamed", false, false, false, false, -1, 0, true},
        {"copied", false, false, false, true, -1, 0, true},
        {"installed id is a file", false, false, true, false, -1, 1, false},
        {"copy fails midway", false, false, false, true, 3, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Migration changes the tree it works on, so each case gets a new root and manager instead
        // of the fixture's.
        ScopedTempDir root("mod-legacy");
        ModPackageManager mm;
        mod_catalog_init(mm, fs::path(root.path()));
        const fs::path leg = root.path() / "packages", inst = mod_installed_dir(mm);
        write_package(leg, "p", "1.0.0", "name = \"Legacy\"");
        write_text(leg / "p" / "1.0.0" / "data" / "a.bin", "payload");
        // The link points outside the package, so following it during the copy would bring in a
        // foreign file.
        fs::create_symlink("/etc/hostname", leg / "p" / "1.0.0" / "link");
        if (c.in_bundled) write_package(mod_bundled_dir(mm), "p", "1.0.0", "name = \"Bundled\"");
        if (c.in_installed) write_package(inst, "p", "1.0.0", "name = \"Installed\"");
        if (c.file_at_installed_id) write_text(inst / "p", "in the way");
        // Failures are armed after the trees are written and disarmed right after the refresh, so
        // only the migration runs under them.
        fs_tree_force_failures(c.rename_fails, c.copy_fails_after);

        ASSERT_TRUE(mod_catalog_refresh(mm, nullptr));
        fs_tree_reset();
        const fs::path target = inst / "p" / "1.0.0";
        if (c.failures) {
            ASSERT_EQ(mm.ignored_manifests.size(), 1u);
            EXPECT_EQ(mm.ignored_manifests[0], leg.string() + ": could not migrate " + std::to_string(c.failures) +
                                                   " package version(s) to " + inst.string() +
                                                   "; the old catalog was left in place");
            EXPECT_TRUE(fs::exists(leg / "p" / "1.0.0" / "manifest.toml"));
            EXPECT_EQ(read_all(leg / "p" / "1.0.0" / "data" / "a.bin"), "payload");
            EXPECT_FALSE(fs::exists(target));
            // In one case installed/p is the plain file itself, and is_empty on a file tests its
            // size, so only a folder is checked here.
            if (fs::is_directory(inst / "p")) {
                EXPECT_TRUE(fs::is_empty(inst / "p")) << "a partial copy was left behind";
            }
            EXPECT_EQ(mod_catalog_find(mm.packages, "p", ""), nullptr);
            continue;
        }
        EXPECT_TRUE(mm.ignored_manifests.empty());
        EXPECT_FALSE(fs::exists(leg)) << "the legacy tree is removed once everything moved";
        const ModPackage* p = mod_catalog_find(mm.packages, "p", "1.0.0");
        ASSERT_NE(p, nullptr);
        if (c.moved) {
            EXPECT_EQ(p->name, "Legacy");
            EXPECT_EQ(p->origin, MOD_ORIGIN_INSTALLED);
            EXPECT_EQ(read_all(target / "data" / "a.bin"), "payload");
            EXPECT_TRUE(fs::is_symlink(target / "link")) << "links are copied as links";
            EXPECT_EQ(fs::read_symlink(target / "link"), "/etc/hostname");
            // One entry means the version folder alone, with no temporary folder from the copy
            // beside it.
            EXPECT_EQ(std::distance(fs::directory_iterator(inst / "p"), fs::directory_iterator()), 1);
        } else {
            // A version that already exists wins over the legacy one. A bundled match also creates
            // nothing under installed, yet the legacy tree is still removed.
            EXPECT_EQ(p->name, c.in_installed ? "Installed" : "Bundled");
            EXPECT_EQ(fs::exists(target), c.in_installed);
        }
    }
}
