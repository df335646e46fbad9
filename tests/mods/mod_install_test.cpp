/*
 * Builds ZIP archives in memory, installs them through mod_install_zip and checks the outcome by
 * message, catalog and folder tree. install() writes the bytes to one archive file; the installer
 * unpacks them in a staging folder named after their checksum and then moves the result to
 * installed, id, version. Failures come from damaged archives, from obstacles placed in the mods
 * folder, or from two global switches, the folder-creation seam and the forced failures in
 * fs_tree. Both switches are reset around each test. A failure test must set its scene before it
 * takes the first listing, or the scene itself would count as a change.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "common/temp_dir.h"
#include "mods/mod_catalog.h"
#include "mods/mod_install.h"
#include "mods_testlib.h"
#include "platform/fs_tree.h"
#include "zip_writer_testlib.h"

using namespace TanveliskV4;
namespace fs = std::filesystem;

namespace {

const std::string kManifest = manifest_text("", kTarget);   // package a.b at 1.0.0

// Which entry of the folder to fail creating, for the seam below; empty: none.
fs::path g_fail_folder;
// Replaces the installer's folder creation and fails for exactly one path, passing others on to
// the real function. An empty g_fail_folder equals no path the installer asks for, so nothing
// fails by default.
void create_folders_failing(const fs::path& path, std::error_code& ec) {
    if (path == g_fail_folder) {
        ec = std::make_error_code(std::errc::read_only_file_system);
        return;
    }
    fs::create_directories(path, ec);
}

struct InstallFixture : ::testing::Test {
    ScopedTempDir dir{"mod-install"};
    fs::path top;          // holds the archive and the mods folder
    ModPackageManager m;
    fs::path archive;
    // Captured when the fixture is constructed, before SetUp puts the test function in its place,
    // so TearDown can restore the real one.
    decltype(mod_install_create_folders) saved_seam = mod_install_create_folders;

    void SetUp() override {
        top = dir.path();
        // The mods folder is named here but not created; the test with a missing archive relies on
        // it still being absent.
        mod_catalog_init(m, top / "mods");
        m.allow_developer_features = false;
        archive = top / "pkg.zip";
        g_fail_folder.clear();
        mod_install_create_folders = create_folders_failing;
        fs_tree_reset();
    }
    void TearDown() override {
        mod_install_create_folders = saved_seam;
        fs_tree_reset();
    }

    // On failure id stays empty, which the failure test checks.
    struct Result {
        bool ok;
        std::string error, id, version;
    };
    Result install(const std::string& bytes) {
        // The archive path is the same for each install, so the file is overwritten. Which staging
        // folder is used depends on the content alone.
        write_bytes(archive, bytes);
        return install_file(archive);
    }
    Result install_file(const fs::path& path) {
        Result r;
        r.ok = mod_install_zip(m, path, &r.id, &r.version, &r.error);
        return r;
    }
    // Repeats the installer's naming rule: "install-" and the CRC-32 of the archive bytes in
    // decimal. Equal bytes share a folder, so a leftover blocks that archive and not others. If
    // the installer changes the name, this has to change with it.
    fs::path staging_for(const std::string& bytes) const {
        return m.root / ".staging" / ("install-" + std::to_string(zip_crc(bytes)));
    }
    // Everything under the top folder except the staging root itself.
    std::set<std::string> listing() const {
        std::set<std::string> out;
        for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = it->path().lexically_relative(top).string();
            // Only the two folders themselves are left out. Anything inside .staging is still
            // listed, so leftovers there show up in a comparison.
            if (rel != "mods/.staging" && rel != "mods") out.insert(rel);
        }
        return out;
    }
};

ZipTestArchive package(std::vector<ZipTestEntry> more = {}, const std::string& manifest = kManifest) {
    ZipTestArchive a;
    // The manifest is always entry 0, so the first extra entry has index 1; tests that change
    // entries by index count on this.
    a.entries.push_back(zip_file("manifest.toml", manifest, 6));
    for (auto& e : more) a.entries.push_back(std::move(e));
    return a;
}

}  // namespace

TEST_F(InstallFixture, InstallsStoredDeflatedAndDescriptorEntries) {
    const std::string text(3000, 'q');
    std::vector<ZipTestEntry> files;
    // The final digit tells the ten files apart, so a file unpacked from the wrong entry would not
    // match.
    for (int level = 0; level <= 9; ++level) files.push_back(zip_file("data/l" + std::to_string(level), text + char('0' + level), level));
    files.push_back(zip_file("data/descriptor", "with a descriptor", 5));
    files.back().descriptor = true;
    // Backslashes count as separators, so this file and the next one must end up in the same
    // win/sub folder.
    files.push_back(zip_file("win\\sub\\file.txt", "backslashes"));
    files.push_back(zip_file("win/sub/other.txt", "slashes"));
    files.push_back(zip_dir("empty\\dir"));
    files.push_back(zip_file("dup", "first"));
    // A repeated name is not an error: the later entry replaces the earlier one, here with
    // different content and compression.
    files.push_back(zip_file("dup", "second", 3));
    files.push_back(zip_file("zero", ""));
    const std::string bytes = zip_build(package(files));
    const Result r = install(bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.id, "a.b");
    EXPECT_EQ(r.version, "1.0.0");

    const fs::path target = mod_installed_dir(m) / "a.b" / "1.0.0";
    for (int level = 0; level <= 9; ++level)
        EXPECT_EQ(read_all(target / "data" / ("l" + std::to_string(level))), text + char('0' + level));
    EXPECT_EQ(read_all(target / "data" / "descriptor"), "with a descriptor");
    EXPECT_EQ(read_all(target / "win" / "sub" / "file.txt"), "backslashes");
    EXPECT_EQ(read_all(target / "win" / "sub" / "other.txt"), "slashes");
    EXPECT_TRUE(fs::is_directory(target / "empty" / "dir"));
    EXPECT_EQ(read_all(target / "dup"), "second");
    EXPECT_TRUE(fs::is_regular_file(target / "zero"));
    EXPECT_EQ(fs::file_size(target / "zero"), 0u);

    // There has been no refresh since the install, so the installer itself must have put the
    // package into the catalog.
    const ModPackage* p = mod_catalog_find(m.packages, "a.b", "1.0.0");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->root, target);
    EXPECT_EQ(p->origin, MOD_ORIGIN_INSTALLED);
    // The archive's own staging folder is gone after publishing, while the staging root stays for
    // the next install.
    EXPECT_FALSE(fs::exists(staging_for(bytes)));
    EXPECT_TRUE(fs::is_directory(m.root / ".staging"));

    // A fresh scan reads the same package from its place.
    ModPackageManager scan;
    mod_catalog_init(scan, fs::path(m.root));
    std::string error;
    ASSERT_TRUE(mod_catalog_refresh(scan, &error)) << error;
    EXPECT_NE(mod_catalog_find(scan.packages, "a.b", "1.0.0"), nullptr);

    // The same archive again: refused, and no staging folder is left behind.
    const Result again = install(bytes);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, "package version is already installed");
    EXPECT_FALSE(fs::exists(staging_for(bytes)));
}

TEST_F(InstallFixture, BundledCopyDoesNotBlockAndDeveloperFeaturesAreStripped) {
    // The bundled package has the same id and version as the archive. Only an installed copy
    // counts as already installed, and afterwards the lookup must return the installed one.
    write_package(mod_bundled_dir(m), "a.b", "1.0.0");
    ASSERT_TRUE(mod_catalog_refresh(m, nullptr));
    m.allow_developer_features = false;
    ASSERT_EQ(mod_catalog_find(m.packages, "a.b", "1.0.0")->origin, MOD_ORIGIN_BUNDLED);
    // One feature is marked for developers and one is not. With developer features off, the first
    // is dropped and the package is still installed with "main".
    const std::string manifest =
        manifest_text("", std::string(kTarget) + feature("dev", "channel = \"developer\"\n") + feature("main"));
    const Result r = install(zip_build(package({}, manifest)));
    ASSERT_TRUE(r.ok) << r.error;
    const ModPackage* p = mod_catalog_find(m.packages, "a.b", "1.0.0");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->origin, MOD_ORIGIN_INSTALLED);
    ASSERT_EQ(p->features.size(), 1u);
    EXPECT_EQ(p->features[0].id, "main");
}

TEST_F(InstallFixture, InstallPathMustBeOneFolderBelowThePackageFolder) {
    EXPECT_EQ(mod_installed_version_dir(m, "a.b", "1.0.0"), m.root / "installed" / "a.b" / "1.0.0");
    // Id and version must each be a single folder name, and an empty path signals refusal. In the
    // last pair of the first row the three ".." steps cancel 1.0.0-x, a.b and installed in turn,
    // so the path would end at "escape" directly in the mods root. The explicit length 7 keeps the
    // NUL inside the string.
    const std::pair<std::string, std::string> bad[] = {
        {"", "1.0.0"}, {"a.b", ""}, {"..", "1.0.0"}, {"a.b", ".."}, {".", "1.0.0"}, {"a.b", "1.0.0-x/../../../escape"},
        {"a\\b", "1.0.0"}, {"a.b", std::string("1.0.0\0x", 7)}, {"/abs", "1.0.0"},
    };
    for (const auto& [id, version] : bad) EXPECT_TRUE(mod_installed_version_dir(m, id, version).empty()) << id << " " << version;
}

// Every failure of the installation: its message, what became of the staging folder, and
// nothing new anywhere but in the staging root.
TEST_F(InstallFixture, EveryFailureReportsAndCleansUp) {
    // not_created stands for failures found before any folder is made, so the staging root must be
    // missing too. The archive's own staging folder has to be gone in each case.
    enum Staging { not_created, left, removed };
    struct Case {
        const char* what;
        std::function<std::string()> prepare;   // sets the scene, returns the archive bytes
        std::string error;                      // the whole message, or its start when prefix
        bool prefix;
        Staging staging;
    };
    // Used where the surroundings cause the failure, so the archive itself must be valid.
    const std::string good = zip_build(package({zip_file("a.txt", "a", 4)}));
    auto with = [](std::vector<ZipTestEntry> more) { return zip_build(package(std::move(more))); };
    // Alters the entry's header fields and leaves its content alone. The content is 500 + 3 = 503
    // bytes, so the deflate cases claim 502 and 504 and both must fail, although one differs by a
    // single byte too few and the other by one too many.
    auto corrupt_entry = [&](auto change) {
        ZipTestEntry e = zip_file("data/f", std::string(500, 'z') + "end", 7);
        change(e);
        return with({e});
    };
    std::vector<Case> cases = {
        {"not a ZIP", [] { return std::string("PK"); }, "not a ZIP archive", false, not_created},
        {"no end record", [] { return std::string(64, 'x'); }, "ZIP end record is missing", false, not_created},
        {"no manifest", [] { return zip_build({{zip_file("other.toml", "x")}, "", {}, {}, {}, ""}); },
         "archive root does not contain manifest.toml", false, not_created},
        {"manifest in a subfolder",
         [] { return zip_build({{zip_dir("pkg"), zip_file("pkg/manifest.toml", kManifest)}, "", {}, {}, {}, ""}); },
         "archive root does not contain manifest.toml", false, not_created},
        {"manifest is a folder", [] { return zip_build({{zip_dir("manifest.toml")}, "", {}, {}, {}, ""}); },
         "archive root does not contain manifest.toml", false, not_created},
        {"no entries", [] { return zip_build({}); }, "archive root does not contain manifest.toml", false, not_created},
        {"unsafe name", [&] { return with({zip_file("../escape", "x")}); }, "unsafe ZIP path: ../escape", false,
         not_created},
        {"unsafe name with a NUL", [&] { return with({zip_file(std::string("a/..\0/x", 7), "x")}); },
         "unsafe ZIP path: a/..", false, not_created},
        {"staging root is a file",
         [&] {
             // A file with the name of the staging root keeps that folder from being made.
             write_text(m.root / ".staging", "in the way");
             return good;
         },
         "cannot create install staging root: ", true, not_created},
        {"staging folder creation fails",
         [&] {
             // The folder name can be worked out beforehand because it depends only on the archive
             // bytes. The staging root is created normally; the seam refuses just the folder
             // inside it.
             g_fail_folder = staging_for(good);
             return good;
         },
         "cannot create staging directory: ", true, removed},
        {"archive folder cannot be made", [&] { return with({zip_file("a", "file"), zip_dir("a/b")}); },
         "cannot create archive directory: ", true, removed},
        {"local header past the end", [&] { return corrupt_entry([](ZipTestEntry& e) { e.local_offset = 0x10000000; }); },
         "ZIP local entry is invalid", false, removed},
        {"payload past the end", [&] { return corrupt_entry([](ZipTestEntry& e) { e.compressed_size = 0x100000; }); },
         "ZIP entry payload is invalid", false, removed},
        {"stored size mismatch",
         [&] {
             ZipTestEntry e = zip_file("s", "stored");
             // "stored" has 6 bytes. An uncompressed entry must state the same size twice, so 5
             // contradicts the 6 bytes present.
             e.uncompressed_size = 5;
             return with({e});
         },
         "stored ZIP entry has inconsistent size", false, removed},
        {"deflate one byte longer",
         [&] { return corrupt_entry([](ZipTestEntry& e) { e.uncompressed_size = uint32_t(e.data.size() - 1); }); },
         "cannot inflate ZIP entry: data/f", false, removed},
        {"deflate one byte shorter",
         [&] { return corrupt_entry([](ZipTestEntry& e) { e.uncompressed_size = uint32_t(e.data.size() + 1); }); },
         "cannot inflate ZIP entry: data/f", false, removed},
        {"wrong central CRC",
         [&] { return corrupt_entry([](ZipTestEntry& e) { e.crc = zip_crc(e.data) + 1; }); },
         "ZIP entry checksum failed: data/f", false, removed},
        {"parent is a file", [&] { return with({zip_file("p", "file"), zip_file("p/child", "x")}); },
         "cannot create archive parent directory: ", true, removed},
        {"file over a folder", [&] { return with({zip_dir("d"), zip_file("d", "x")}); },
         "cannot extract archive entry: d", false, removed},
        {"bad manifest", [] { return zip_build(package({}, "format_version = 9\n")); },
         "", true, removed},
        {"version that would leave the package folder",
         [] { return zip_build(package({}, manifest_text("version = \"1.0.0-x/../../../escape\"", kTarget))); },
         "", true, removed},
        {"only developer features",
         [] {
             return zip_build(
                 package({}, manifest_text("", std::string(kTarget) + feature("dev", "channel = \"developer\"\n"))));
         },
         "this package contains only developer-channel features, which are not available in this build", false,
         removed},
        {"package folder is a file",
         [&] {
             // The installer learns the id from the unpacked manifest, so this obstacle is met
             // late, when the staging folder is already full and has to be removed.
             write_text(mod_installed_dir(m) / "a.b", "in the way");
             return good;
         },
         "cannot create package directory: ", true, removed},
        {"package folder cannot be checked",
         [&] {
             fs::create_directories(mod_installed_dir(m));
             // Following a link to itself gives an error, not "does not exist". The installer must
             // report it instead of taking the place for free. The parent folder is made first
             // because create_symlink does not create it.
             fs::create_symlink("a.b", mod_installed_dir(m) / "a.b");   // a link to itself
             return good;
         },
         "cannot check install path: ", true, removed},
        {"publishing fails",
         [&] {
             // Makes the final move fail after everything before it has succeeded. The reset at
             // the start of the next case lifts it.
             fs_tree_force_failures(true, -1);
             return good;
         },
         "cannot publish installed package: ", true, removed},
    };
    // Hostile names and directories, each through the whole installation.
    const std::pair<std::string, std::string> unsafe[] = {
        {"../x", "../x"}, {"a/../../x", "a/../../x"}, {"C:x", "C:x"}, {"/x", "/x"}, {"\\x", "/x"},
        {std::string("a/..\0/x", 7), "a/.."}};
    for (const auto& [name, shown] : unsafe)
        cases.push_back({"unsafe name", [&, name = name] { return with({zip_file(name, "x")}); },
                         "unsafe ZIP path: " + shown, false, not_created});
    cases.push_back({"entry count beyond the data",
                     [] {
                         ZipTestArchive a = package({zip_file("f", "x")});
                         // The archive has two entries but announces 40, so the reader must notice
                         // where the records end instead of trusting the count.
                         a.count = 40;
                         return zip_build(a);
                     },
                     "ZIP entry record is invalid", false, not_created});
    cases.push_back({"name running past the end",
                     [] {
                         std::string bytes = zip_build(package({zip_file("f", "x")}));
                         // The last such signature starts the directory record of entry "f". In
                         // the ZIP format offset 28 holds the low byte of the name length, so 1
                         // becomes 255 and the name would reach past the end of the data.
                         const size_t last = bytes.rfind(std::string("PK\x01\x02", 4));
                         bytes[last + 28] = char(0xFF);
                         return bytes;
                     },
                     "ZIP entry name is truncated", false, not_created});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a mods folder, with an empty catalog and with both failure
        // switches off. Otherwise an obstacle from one case, such as the link to itself, would
        // decide the next.
        fs::remove_all(m.root);
        m.packages.clear();
        g_fail_folder.clear();
        fs_tree_reset();
        const std::string bytes = c.prepare();
        const std::set<std::string> before = listing();
        const Result r = install(bytes);
        EXPECT_FALSE(r.ok);
        if (c.prefix) {
            // Where the message ends in variable detail, only its start is compared, and some text
            // must follow it. With an empty start, as for the bad manifest, this just requires a
            // message.
            EXPECT_EQ(r.error.compare(0, c.error.size(), c.error), 0) << r.error;
            EXPECT_GT(r.error.size(), c.error.size()) << r.error;
        } else {
            EXPECT_EQ(r.error, c.error);
        }
        // The text shows that the version is refused while the manifest is read, before a path is
        // built from it.
        if (c.what == std::string("version that would leave the package folder")) {
            EXPECT_NE(r.error.find("manifest.toml: invalid semantic version"), std::string::npos) << r.error;
        }
        EXPECT_TRUE(r.id.empty());
        EXPECT_TRUE(m.packages.empty());
        EXPECT_FALSE(fs::exists(staging_for(bytes)));
        if (c.staging == not_created && c.what != std::string("staging root is a file")) {
            EXPECT_FALSE(fs::exists(m.root / ".staging"));
        }
        std::set<std::string> after = listing();
        // install() writes this file after the first listing. It is missing there in the first
        // case and present in later ones, so it is taken out of both sets.
        after.erase("pkg.zip");
        std::set<std::string> expected = before;
        expected.erase("pkg.zip");
        if (c.what == std::string("publishing fails")) {
            // The package folder made just before the rename stays, empty.
            expected.insert({"mods/installed", "mods/installed/a.b"});
            EXPECT_TRUE(fs::is_empty(mod_installed_dir(m) / "a.b"));
        }
        EXPECT_EQ(after, expected);
        // The error-code form is needed for the link to itself, where the plain form would throw;
        // here it simply returns false.
        std::error_code ec;
        EXPECT_FALSE(fs::exists(mod_installed_dir(m) / "a.b" / "1.0.0", ec));
    }
}

TEST_F(InstallFixture, MissingArchiveAndLeftoverStaging) {
    Result r = install_file(top / "missing.zip");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cannot open " + (top / "missing.zip").string());
    // The archive is opened before anything is created, so not even the mods folder may exist.
    EXPECT_FALSE(fs::exists(m.root));

    // A leftover staging folder blocks that archive and is left as found.
    const std::string bytes = zip_build(package());
    const fs::path leftover = staging_for(bytes);
    write_text(leftover / "half-written", "keep");
    r = install(bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "install staging path already exists; remove " + leftover.string());
    EXPECT_EQ(read_all(leftover / "half-written"), "keep");
    fs::remove_all(leftover);
    fs::create_directories(leftover.parent_path());
    // fs::exists follows links and would call this path free, so the installer has to look at the
    // link itself.
    fs::create_symlink("nowhere", leftover);   // a dangling link counts as something there
    r = install(bytes);
    EXPECT_EQ(r.error, "install staging path already exists; remove " + leftover.string());
    fs::remove(leftover);
    // With the obstacle gone the same bytes install, so the earlier refusals left nothing behind
    // that blocks them.
    r = install(bytes);
    EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(InstallFixture, StagingPathThatCannotBeCheckedIsAMessage) {
    // A mods folder so deep that the staging root can be made but the path of the staging
    // folder inside it is too long to query.
    fs::path deep = top;
    // "/mods/.staging" has 14 characters, so deep must reach 4076. Each step adds a slash and 200
    // characters, which stays below the usual limit of 255 per name, and the last name fills the
    // rest. The staging root is then 4090 long and can be made, while "/install-" and the checksum
    // push the next path beyond Linux's limit of 4096.
    const size_t want = 4090 - std::string("/mods/.staging").size();
    while (deep.string().size() + 201 <= want) deep /= std::string(200, 'd');
    deep /= std::string(want - deep.string().size() - 1, 'e');
    ASSERT_EQ((deep / "mods" / ".staging").string().size(), 4090u);
    fs::create_directories(deep);
    mod_catalog_set_root(m, deep / "mods");
    const Result r = install(zip_build(package()));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("cannot check install path: ", 0), 0u) << r.error;
    // The staging root was made before the check failed, and it must be left empty.
    EXPECT_TRUE(fs::is_empty(deep / "mods" / ".staging"));
}

// Randomly damaged copies of a good archive: each run installs or fails with a message, and
// nothing is ever written outside the staging root and the package's own folder.
TEST_F(InstallFixture, DamagedArchivesFailCleanly) {
    ZipTestArchive a = package({zip_dir("dir"), zip_file("dir/one.bin", std::string(4000, 'x') + "tail", 9),
                                zip_file("two.txt", "second file", 0), zip_file("three", std::string(900, 'y'), 1)});
    // With the manifest at index 0, this is two.txt, so the mix holds a folder, entries of several
    // compression levels and one with a descriptor.
    a.entries[3].descriptor = true;
    const std::string good = zip_build(a);
    // A fixed seed gives the same damage each time, so the run number in a failure message is
    // enough to find the case again.
    std::mt19937 rng(20261217);
    fs::create_directories(m.root);
    // The archive is written once before the listing, so that pkg.zip is part of the expected tree
    // from the first run on.
    write_bytes(archive, good);
    const std::set<std::string> before = listing();
    int installed = 0;
    for (int run = 0; run < 300; ++run) {
        std::string bytes = good;
        const int flips = 1 + int(rng() % 6);
        // The positions may repeat and a byte may get its old value back, so a run can also leave
        // the archive as it was.
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = char(rng());
        // About one run in eight is also cut to a random shorter length, which may be 0.
        if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
        const Result r = install(bytes);
        if (r.ok) {
            ++installed;
            const fs::path target = mod_installed_version_dir(m, r.id, r.version);
            // Whatever id and version came through the damage, they must still form an allowed
            // install path.
            ASSERT_FALSE(target.empty());
            fs::remove_all(mod_installed_dir(m));
            // Without clearing both the folder and the catalog, the next intact copy would be
            // refused as already installed.
            m.packages.clear();
        } else {
            EXPECT_FALSE(r.error.empty()) << "run " << run;
        }
        // A failed run may have created the package folder before it stopped; that is allowed, so
        // it is removed before the comparison.
        fs::remove_all(mod_installed_dir(m));
        std::set<std::string> after = listing();
        EXPECT_EQ(after, before) << "run " << run;
        ASSERT_TRUE(!fs::exists(m.root / ".staging") || fs::is_empty(m.root / ".staging")) << "run " << run;
    }
    // At least one run must succeed, or the success branch above would never have been exercised.
    EXPECT_GT(installed, 0);
}
