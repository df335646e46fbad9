/*
 * Tests how the manager's selections and source bindings are written to state.toml and read back.
 * Saving is compared with exact text, so the order of tables and keys is part of what is checked,
 * and loading is fed hand-written TOML to pin down what is accepted, converted or refused. The two
 * directions are linked by the state_unreadable flag: a failed load sets it and blocks saving
 * until a later load succeeds. The last tests make the write itself fail and check that the old
 * file is kept and no temporary file remains.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/temp_dir.h"
#include "mods/mod_state.h"
#include "mods_testlib.h"
#include "platform/fs.h"

using namespace TanveliskV4;
namespace fs = std::filesystem;

namespace {

// Each test gets its own folder and manager. The state path is worked out once from the manager's
// root, so a test that moves the root must not expect this path to follow.
struct ModStateFile : ::testing::Test {
    ScopedTempDir dir{"mod-state"};
    ModPackageManager m;
    fs::path state;

    void SetUp() override {
        mod_catalog_init(m, dir.path() / "mods");
        // The root is read after the catalog has been set up, because the path is built from the
        // manager's own value and not from the argument passed in.
        state = m.root / "state.toml";
    }
    // Writes state.toml and loads it; the message is the text after "<path>: ".
    bool load_text(const std::string& text, std::string* message = nullptr) {
        write_text(state, text);
        std::string error;
        // The same manager is loaded again on each call, so a test can also see what a new load
        // does to earlier contents and to the flag.
        const bool ok = mod_state_load(m, &error);
        if (!ok) {
            const std::string prefix = state.string() + ": ";
            EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
            // The cut is capped at the length of the error, since substr throws when the start
            // lies past the end. An error that is too short then shows up as a failed check and
            // not as an exception.
            if (message) *message = error.substr(std::min(prefix.size(), error.size()));
        }
        return ok;
    }
    bool save(std::string* error = nullptr) { return mod_state_save(m, error); }
};

}  // namespace

TEST(ModStateQuote, EscapesWhatTomlRefusesRaw) {
    EXPECT_EQ(toml_quote(""), "\"\"");
    // The quote, the backslash, the newline and the carriage return get short escapes. The tab
    // stays raw, as a TOML basic string allows it.
    EXPECT_EQ(toml_quote("a\"b\\c\nd\re\tf"), "\"a\\\"b\\\\c\\nd\\re\tf\"");
    EXPECT_EQ(toml_quote(std::string("\x01\x1f\x7f\0z", 5)), "\"\\u0001\\u001F\\u007F\\u0000z\"");
    EXPECT_EQ(toml_quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");   // UTF-8 stays as it is
}

TEST_F(ModStateFile, EmptySelectionWritesOneLine) {
    std::string error;
    ASSERT_TRUE(save(&error)) << error;   // creates the mods folder too
    EXPECT_EQ(read_all(state), "format_version = 2\n");
    // The text goes to a temporary file first and is then renamed over the real one, so after a
    // successful save that file must be gone.
    EXPECT_FALSE(fs::exists(m.root / "state.toml.tmp"));
}

TEST_F(ModStateFile, FullerSelectionGoldenTextAndRoundTrip) {
    ModPackage& old = catalog_add(m, "old", "1.0.0", true);
    add_int_option(old, "legacy", "speed", 1);
    ModPackage& fresh = catalog_add(m, "new", "2.0.0");
    add_feature(fresh, "hd");
    add_feature(fresh, "widescreen", true);
    m.sources["donor"] = "/media/disc.bin";
    // The braces fill the switch, the version, the values and the features, in that order. The
    // version equals the installed one and is still written, because it is a pin.
    m.selections["old"] = {true, "1.0.0", {{"speed", "3"}}, {}};
    m.selections["gone"] = {true, "2.0.0", {{"x", "1"}}, {}};   // not in the catalog
    ModSelection& s = m.selections["new"];
    // The values are listed with scale before filter, but they are held in a sorted map and come
    // out as filter, then scale.
    s.features["hd"] = {true, true, {{"scale", "4"}, {"filter", "true"}}, {{"pack", "/packs/hd"}}};
    // Both flags are false although the catalog default is on. The file gets enabled = true, so
    // the default as it stands at the time of saving becomes the recorded value.
    s.features["widescreen"] = {false, false, {}, {}};   // not chosen: written with the default

    std::string error;
    ASSERT_TRUE(save(&error)) << error;
    // Sources come first, then packages, then features, with ids in sorted order. The entry for
    // new has no enabled line because its features carry their own switches, while gone has one
    // since the catalog can't tell which style it is.
    EXPECT_EQ(read_all(state),
              "format_version = 2\n"
              "\n[sources]\n\"donor\" = \"/media/disc.bin\"\n"
              "\n[[package]]\nid = \"gone\"\nversion = \"2.0.0\"\nenabled = true\n[package.values]\n\"x\" = \"1\"\n"
              "\n[[package]]\nid = \"new\"\n"
              "\n[[package]]\nid = \"old\"\nversion = \"1.0.0\"\nenabled = true\n[package.values]\n\"speed\" = \"3\"\n"
              "\n[[feature]]\npackage_id = \"new\"\nid = \"hd\"\nenabled = true\n"
              "[feature.values]\n\"filter\" = \"true\"\n\"scale\" = \"4\"\n"
              "[feature.resources]\n\"pack\" = \"/packs/hd\"\n"
              "\n[[feature]]\npackage_id = \"new\"\nid = \"widescreen\"\nenabled = true\n");

    // No package is added to this second manager, so what it loads must come from the file and not
    // from catalog entries.
    ModPackageManager loaded;
    mod_catalog_init(loaded, fs::path(m.root));
    ASSERT_TRUE(mod_state_load(loaded, &error)) << error;
    EXPECT_EQ(loaded.sources, m.sources);
    // The size is asserted before the lookups below, since operator[] would create a missing entry
    // and hide the loss.
    ASSERT_EQ(loaded.selections.size(), 3u);
    // A package the catalog no longer has keeps its switch and values through the save.
    const ModSelection& gone = loaded.selections["gone"];
    EXPECT_TRUE(gone.enabled);
    EXPECT_EQ(gone.version, "2.0.0");
    EXPECT_EQ(gone.values, m.selections["gone"].values);
    EXPECT_TRUE(loaded.selections["old"].enabled);
    EXPECT_EQ(loaded.selections["old"].values, m.selections["old"].values);
    const ModSelection& back = loaded.selections["new"];
    EXPECT_EQ(back.features.at("hd").values, s.features["hd"].values);
    EXPECT_EQ(back.features.at("hd").resources, s.features["hd"].resources);
    EXPECT_TRUE(back.features.at("widescreen").enabled);
    EXPECT_TRUE(back.features.at("widescreen").enabled_set);   // every entry comes back explicit
}

TEST_F(ModStateFile, AwkwardBytesSurviveAndBadUtf8IsRefused) {
    catalog_add(m, "pkg", "1.0.0");
    // The literal is split after \x01 because a hex escape takes in all the hex digits that
    // follow, and d and e would be read as part of it. There are 18 visible and control
    // characters, and the length of 19 takes in the terminating NUL as well.
    const std::string awkward = std::string("q\"b\\l\nc\rt\tone\x01" "del\x7f", 19);   // and the closing NUL
    m.sources["src"] = "/a\nb";
    m.selections["pkg"].features["f"] = {true, true, {{"v", awkward}}, {{"r", awkward}}};
    std::string error;
    ASSERT_TRUE(save(&error)) << error;
    // This text is the reference for the refused saves below, which must leave the file byte for
    // byte as it is here.
    const std::string good = read_all(state);

    ModPackageManager loaded;
    mod_catalog_init(loaded, fs::path(m.root));
    ASSERT_TRUE(mod_state_load(loaded, &error)) << error;
    EXPECT_EQ(loaded.selections["pkg"].features["f"].values["v"], awkward);
    EXPECT_EQ(loaded.selections["pkg"].features["f"].resources["r"], awkward);
    EXPECT_EQ(loaded.sources["src"], fs::path("/a\nb"));

    // A resource path with a byte that is not UTF-8 cannot be TOML: refused, file untouched.
    m.selections["pkg"].features["f"].resources["tex"] = "/packs/\xff";
    // The byte 0xff can't occur in UTF-8 at all. The message names the key tex and not the path,
    // so the bad bytes aren't repeated in it.
    EXPECT_FALSE(save(&error));
    EXPECT_EQ(error, "cannot write state: tex is not valid UTF-8");
    EXPECT_EQ(read_all(state), good);
    m.selections["pkg"].features["f"].resources.erase("tex");
    // The byte 0xc3 starts a two-byte sequence that has no second byte here. The bad resource is
    // removed first, so the source binding is the one thing left to refuse.
    m.sources["donor"] = "/d/\xc3";
    EXPECT_FALSE(save(&error));
    EXPECT_EQ(error, "cannot write state: donor is not valid UTF-8");
    EXPECT_EQ(read_all(state), good);
    EXPECT_FALSE(fs::exists(m.root / "state.toml.tmp"));
}

TEST_F(ModStateFile, LoadRulesAndMessages) {
    // These lie on either side of the longest id accepted: 96 characters load and 97 are refused.
    const std::string id96(96, 'a'), id97(97, 'a');
    // The message has three states. Null means the text loads, an empty string means it fails with
    // wording that isn't compared, and other text must match exactly.
    struct Case { const char* what; std::string text; const char* message; };   // null message: loads
    // Some rows pair with each other. A feature without enabled is refused under version 2,
    // whereas the version 1 row has the same gap and an upper-case id and still loads, because
    // features aren't looked at there.
    const Case cases[] = {
        {"version 3", "format_version = 3\n", "unsupported state format_version"},
        {"version 0", "format_version = 0\n", "unsupported state format_version"},
        {"version as text", "format_version = \"2\"\n", ""},
        {"version as float", "format_version = 2.0\n", ""},
        {"no version", "[[package]]\nid = \"a\"\n", ""},
        {"not toml", "format_version = \n", ""},
        {"feature without enabled", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", ""},
        {"feature enabled as text",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = \"true\"\n", ""},
        {"package without id", "format_version = 2\n[[package]]\nversion = \"1.0.0\"\n", ""},
        {"upper-case id", "format_version = 2\n[[package]]\nid = \"Abc\"\n", "invalid state package id"},
        {"leading dot", "format_version = 2\n[[package]]\nid = \".abc\"\n", "invalid state package id"},
        {"trailing dot", "format_version = 2\n[[package]]\nid = \"abc.\"\n", "invalid state package id"},
        {"empty id", "format_version = 2\n[[package]]\nid = \"\"\n", "invalid state package id"},
        {"96 characters", "format_version = 2\n[[package]]\nid = \"" + id96 + "\"\n", nullptr},
        {"97 characters", "format_version = 2\n[[package]]\nid = \"" + id97 + "\"\n", "invalid state package id"},
        {"bad feature id", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"F\"\nenabled = true\n",
         "invalid state feature identity"},
        {"bad feature package",
         "format_version = 2\n[[feature]]\npackage_id = \"a/b\"\nid = \"f\"\nenabled = true\n",
         "invalid state feature identity"},
        {"package float value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n",
         "state option values must be scalar"},
        {"package array value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = [1]\n",
         "state option values must be scalar"},
        {"feature float value",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\nx = 1.5\n",
         "state feature option values must be scalar"},
        {"bad resource id",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
         "[feature.resources]\n\"R\" = \"/p\"\n",
         "invalid state feature resource id"},
        {"resource not a string",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
         "[feature.resources]\nr = 1\n",
         "state feature resource paths must be strings"},
        {"source bad id", "format_version = 2\n[sources]\n\"Disc\" = \"/d\"\n", "invalid shared source binding"},
        {"source not a string", "format_version = 2\n[sources]\ndisc = 1\n", "invalid shared source binding"},
        {"sources not a table", "format_version = 2\nsources = 1\n", ""},
        {"package not an array", "format_version = 2\npackage = 1\n", ""},
        {"version 1 skips features",
         "format_version = 1\n[[feature]]\npackage_id = \"a\"\nid = \"F\"\n", nullptr},
        {"not utf-8", "format_version = 2\n# \xff\n", ""},
    };
    // All rows run on one manager and overwrite one file, so each result must depend on the text
    // just loaded and not on earlier rows.
    for (const Case& c : cases) {
        std::string message;
        const bool ok = load_text(c.text, &message);
        EXPECT_EQ(ok, c.message == nullptr) << c.what << ": " << message;
        // The pointer is tested before it is read, as rows that load have a null message.
        if (c.message && *c.message) {
            EXPECT_EQ(message, c.message) << c.what;
        }
        // The flag has to follow the latest load in both directions. A row that loads after a
        // failed one shows that it is cleared again.
        EXPECT_EQ(m.state_unreadable, !ok) << c.what;
    }
}

TEST_F(ModStateFile, LoadedValuesAndMerges) {
    // One document combines repeated ids, odd types and a feature whose package has no entry, and
    // still has to load. Its last line belongs to the feature g, as TOML assigns a key to the
    // table opened before it, and the unknown key there is ignored.
    ASSERT_TRUE(load_text(
        "format_version = 2\n"
        "[sources]\ndonor = \"/media/d.bin\"\n"
        "[[package]]\nid = \"a\"\nenabled = true\nversion = \"1.0.0\"\n[package.values]\nx = 1\n"
        "[[package]]\nid = \"a\"\nversion = 7\n[package.values]\nb = true\ni = 7\ns = \"x\"\n"
        "[[package]]\nid = \"p\"\nenabled = \"yes\"\n"
        "[[feature]]\npackage_id = \"orphan\"\nid = \"f\"\nenabled = true\n"
        "[feature.values]\nb = false\ni = -3\n[feature.resources]\nr = \"/r\"\n"
        "[[feature]]\npackage_id = \"orphan\"\nid = \"f\"\nenabled = false\n"
        "[[feature]]\npackage_id = \"orphan\"\nid = \"g\"\nenabled = true\n"
        "unknown = 1\n"));
    EXPECT_EQ(m.sources.at("donor"), fs::path("/media/d.bin"));
    const ModSelection& a = m.selections.at("a");   // the second [[package]] of the id wins
    // Replacement is complete, not a merge. The first entry had enabled = true and x = 1, the
    // second has neither, so the switch is back to false and x is missing from the values.
    EXPECT_FALSE(a.enabled);
    EXPECT_EQ(a.version, "");                       // not a string: empty
    // Values are kept as text whatever their TOML type: the boolean true becomes "true" and the
    // integer 7 becomes "7".
    EXPECT_EQ(a.values, (std::map<std::string, std::string>{{"b", "true"}, {"i", "7"}, {"s", "x"}}));
    // For a package, an enabled value that isn't a boolean reads as false and the load goes on. A
    // feature with the same mistake makes the whole load fail.
    EXPECT_FALSE(m.selections.at("p").enabled);
    const ModSelection& orphan = m.selections.at("orphan");   // created by its features alone
    EXPECT_FALSE(orphan.enabled);
    EXPECT_EQ(orphan.version, "");
    ASSERT_EQ(orphan.features.size(), 2u);
    const ModFeatureSelection& f = orphan.features.at("f");   // the later entry replaces
    // The later entry for f is off and lists no values, so the earlier b and i are dropped with
    // it. The explicit false is still recorded as a choice.
    EXPECT_FALSE(f.enabled);
    EXPECT_TRUE(f.enabled_set);
    EXPECT_TRUE(f.values.empty());
    EXPECT_TRUE(orphan.features.at("g").enabled);

    // Features convert their values in the same way as packages, checked here with the same three
    // types.
    ASSERT_TRUE(load_text("format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
                          "[feature.values]\nb = true\ni = 7\ns = \"x\"\n"));
    EXPECT_EQ(m.selections.at("a").features.at("f").values,
              (std::map<std::string, std::string>{{"b", "true"}, {"i", "7"}, {"s", "x"}}));

    // Version 1: packages are read, features are not.
    ASSERT_TRUE(load_text("format_version = 1\n[[package]]\nid = \"a\"\nenabled = true\n"
                          "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"));
    EXPECT_TRUE(m.selections.at("a").enabled);
    // The package entry is kept while its feature is skipped, so a version 1 file gives switches
    // for packages alone.
    EXPECT_TRUE(m.selections.at("a").features.empty());

    // A missing file is an empty selection.
    fs::remove(state);
    // These stale entries have to vanish. If the load returned early for a missing file without
    // clearing, they would remain. The null error pointer is allowed here.
    m.selections["x"];
    m.sources["y"] = "/y";
    EXPECT_TRUE(mod_state_load(m, nullptr));
    EXPECT_TRUE(m.selections.empty());
    EXPECT_TRUE(m.sources.empty());
}

TEST_F(ModStateFile, FailedLoadKeepsNothingAndBlocksTheSave) {
    // The valid source and package come before the bad id on purpose. They have been read by the
    // time the error is found, and still none of it may reach the manager.
    const std::string text =
        "format_version = 2\n[sources]\ndonor = \"/d\"\n[[package]]\nid = \"good\"\nenabled = true\n"
        "[[package]]\nid = \"Bad\"\n";
    std::string message;
    ASSERT_FALSE(load_text(text, &message));
    EXPECT_EQ(message, "invalid state package id");
    EXPECT_TRUE(m.selections.empty());
    EXPECT_TRUE(m.sources.empty());

    m.selections["fresh"].enabled = true;
    std::string error;
    // Saving now would replace a file whose contents were never taken in, and the user's settings
    // would be lost. The save is refused even though the selection in memory is valid.
    EXPECT_FALSE(save(&error));
    EXPECT_EQ(error, "state file could not be read; not overwriting " + state.string());
    EXPECT_EQ(read_all(state), text);

    // A folder in place of the file cannot be read either.
    fs::remove(state);
    // A folder exists at the path, so this differs from a missing file, which loads as an empty
    // selection.
    fs::create_directory(state);
    EXPECT_FALSE(mod_state_load(m, &error));
    EXPECT_TRUE(m.state_unreadable);
    // The folder is empty, so remove can delete it, which frees the name for the file written
    // next.
    fs::remove(state);

    // A load that succeeds lifts the block.
    ASSERT_TRUE(load_text("format_version = 2\n"));
    // The load above replaced the selections, so the entry is made anew and has the default
    // switch, which is off.
    m.selections["fresh"];
    EXPECT_TRUE(save(&error)) << error;
    // Not in the catalog: its switch is written, as for any package the catalog does not have.
    EXPECT_EQ(read_all(state), "format_version = 2\n\n[[package]]\nid = \"fresh\"\nenabled = false\n");
}

TEST_F(ModStateFile, FailedPublishKeepsTheOldFile) {
    // A first save puts a good file in place, as the test is about keeping an older one.
    ASSERT_TRUE(save());
    const std::string before = read_all(state);
    // A new entry makes the next text differ from the file, so a file that had been overwritten
    // would be noticed.
    m.selections["p"];
    // The rename goes through a replaceable function pointer, and the lambda captures nothing so
    // that it converts to one. Setting errno matters because the message is built from it.
    fs_atomic_rename = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    std::string error;
    const bool ok = save(&error);
    // The real function is put back before anything is checked. The pointer is shared by the whole
    // process, and later tests that save would fail if it stayed replaced.
    fs_atomic_rename = ::rename;
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cannot publish state: " + std::generic_category().message(EXDEV));
    EXPECT_EQ(read_all(state), before);
    // A failed rename leaves the temporary file behind unless the save removes it, so its absence
    // shows the clean-up was done.
    EXPECT_FALSE(fs::exists(m.root / "state.toml.tmp"));

    // A mods folder that cannot be made.
    write_text(dir.path() / "blocker", "x");
    // The parent of the new root is a regular file, so no directory can be created under it.
    mod_catalog_set_root(m, dir.path() / "blocker" / "mods");
    EXPECT_FALSE(save(&error));
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test. The rest of the message isn't compared.
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}
