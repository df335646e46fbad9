#include <gtest/gtest.h>

#include <functional>

#include "common/temp_dir.h"
#include "mods/mod_catalog.h"
#include "mods/mod_remove.h"
#include "mods_testlib.h"

using namespace TanveliskV4;
namespace fs = std::filesystem;

namespace {

void remove_tree_failing(const fs::path&, std::error_code& ec) { ec = std::make_error_code(std::errc::device_or_resource_busy); }

struct RemoveFixture : ::testing::Test {
    ScopedTempDir dir{"mod-remove"};
    ModPackageManager m;
    decltype(mod_remove_tree) remove_tree_default = mod_remove_tree;

    void SetUp() override { mod_catalog_init(m, dir.path() / "mods"); }
    void TearDown() override { mod_remove_tree = remove_tree_default; }

    // A catalog version with its folder (holding one file) on disk.
    ModPackage& add(const std::string& id, const std::string& version, bool bundled = false) {
        ModPackage& p = catalog_add(m, id, version);
        p.origin = bundled ? MOD_ORIGIN_BUNDLED : MOD_ORIGIN_INSTALLED;
        p.root = (bundled ? mod_bundled_dir(m) : mod_installed_dir(m)) / id / version;
        write_text(p.root / "manifest.toml", "x");
        return p;
    }
    std::string remove(const std::string& id, const std::string& version) {
        std::string error;
        const bool ok = mod_package_remove(m, id, version, &error);
        EXPECT_EQ(ok, error.empty()) << error;
        return ok ? "" : error;
    }
    bool listed(const std::string& id, const std::string& version) {
        return mod_catalog_find(m.packages, id, version) != nullptr;
    }
};

}  // namespace

TEST_F(RemoveFixture, RefusesVersionsInUse) {
    // a: the pinned 1.0.0 runs with its default-enabled feature; 2.0.0 is not picked.
    add_feature(add("a", "1.0.0"), "f", true);
    add_feature(add("a", "2.0.0"), "f", true);
    m.selections["a"].version = "1.0.0";
    // b: off in the selection, but c's enabled feature requires b/x.
    add_feature(add("b", "1.0.0"), "x");
    ModPackage& c = add("c", "1.0.0");
    add_feature(c, "cf", true);
    add_requirement(c, "cf", "b", "x");
    // d: two versions, nothing of d enabled; e is active and depends on d at any version,
    // f is inactive and depends on d too, g is active and depends on d >= 2.0.0 only.
    add_feature(add("d", "1.0.0"), "y");
    add_feature(add("d", "2.0.0"), "y");
    ModPackage& e = add("e", "1.0.0");
    add_feature(e, "ef", true);
    e.dependencies.push_back({"d", "*"});

    struct Case { const char* what; std::string id, version, error; };
    const Case cases[] = {
        {"pinned version with an enabled feature", "a", "1.0.0", "cannot remove an active package version"},
        {"feature switched on by a requirement", "b", "1.0.0", "cannot remove a version required by c/cf"},
        {"an active package depends on it", "d", "1.0.0", "cannot remove a version required by e"},
        {"any version the dependency accepts", "d", "2.0.0", "cannot remove a version required by e"},
        {"checks run before the catalog lookup", "d", "9.9.9", "cannot remove a version required by e"},
        {"not installed", "a", "3.0.0", "package version is not installed"},
        {"unknown package", "zz", "1.0.0", "package version is not installed"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(remove(k.id, k.version), k.error) << k.what;
        if (listed(k.id, k.version)) {
            EXPECT_TRUE(fs::exists(mod_catalog_find(m.packages, k.id, k.version)->root)) << k.what;
        }
    }

    // The version not picked goes; then, with the feature switched off, the pinned one too.
    EXPECT_EQ(remove("a", "2.0.0"), "");
    EXPECT_FALSE(listed("a", "2.0.0"));
    EXPECT_FALSE(fs::exists(mod_installed_dir(m) / "a" / "2.0.0"));
    ModFeatureSelection& off = m.selections["a"].features["f"];
    off.enabled_set = true;
    off.enabled = false;
    EXPECT_EQ(remove("a", "1.0.0"), "");
    EXPECT_EQ(m.packages.count("a"), 0u);        // the last version took the id with it
    EXPECT_EQ(m.selections.count("a"), 1u);      // the selection is the caller's to clean
    EXPECT_TRUE(fs::exists(mod_installed_dir(m) / "a"));

    // A dependent that is not active, or whose requirement the version does not meet, does
    // not block.
    e.features.clear();
    ModPackage& g = add("g", "1.0.0");
    add_feature(g, "gf", true);
    g.dependencies.push_back({"d", ">=2.0.0"});
    EXPECT_EQ(remove("d", "2.0.0"), "cannot remove a version required by g");
    EXPECT_EQ(remove("d", "1.0.0"), "");
    EXPECT_TRUE(listed("d", "2.0.0"));
}

TEST_F(RemoveFixture, RefusesBundledAndForeignFoldersAndReportsDeletionFailures) {
    add("shipped", "1.0.0", true);
    EXPECT_EQ(remove("shipped", "1.0.0"), "cannot remove a bundled package; it ships with the game");
    EXPECT_TRUE(fs::exists(mod_bundled_dir(m) / "shipped" / "1.0.0" / "manifest.toml"));

    // Only installed/<id>/<version> is ever deleted, whatever the record's root says.
    const fs::path outside = dir.path() / "precious";
    write_text(outside / "keep.txt", "keep");
    ModPackage& p = add("p", "1.0.0");
    const fs::path roots[] = {outside, mod_installed_dir(m) / "p", mod_installed_dir(m),
                              mod_installed_dir(m) / "p" / "1.0.0" / ".." / ".." / ".." / ".." / "precious",
                              mod_installed_dir(m) / "p" / "2.0.0", fs::path("installed/p/1.0.0"), fs::path()};
    for (const fs::path& root : roots) {
        p.root = root;
        EXPECT_EQ(remove("p", "1.0.0"), "cannot remove package version: not inside the installed tree") << root;
    }
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(mod_installed_dir(m) / "p" / "1.0.0" / "manifest.toml"));

    // A failed deletion is reported and the catalog keeps the version.
    p.root = mod_installed_dir(m) / "p" / "1.0.0" / "";
    mod_remove_tree = remove_tree_failing;
    const std::string error = remove("p", "1.0.0");
    EXPECT_EQ(error, "cannot remove package version: " + std::make_error_code(std::errc::device_or_resource_busy).message());
    EXPECT_TRUE(listed("p", "1.0.0"));
    mod_remove_tree = remove_tree_default;
    EXPECT_EQ(remove("p", "1.0.0"), "");
    EXPECT_FALSE(fs::exists(mod_installed_dir(m) / "p" / "1.0.0"));
}

TEST_F(RemoveFixture, LinkedVersionFolderLosesOnlyTheLink) {
    const fs::path elsewhere = dir.path() / "elsewhere";
    write_text(elsewhere / "manifest.toml", "x");
    write_text(elsewhere / "data" / "big.bin", "data");
    ModPackage& p = catalog_add(m, "linked", "1.0.0");
    p.root = mod_installed_dir(m) / "linked" / "1.0.0";
    fs::create_directories(p.root.parent_path());
    fs::create_directory_symlink(elsewhere, p.root);
    EXPECT_EQ(remove("linked", "1.0.0"), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(mod_installed_dir(m) / "linked" / "1.0.0")));
    EXPECT_EQ(read_all(elsewhere / "data" / "big.bin"), "data");
    EXPECT_TRUE(fs::exists(elsewhere / "manifest.toml"));
}
