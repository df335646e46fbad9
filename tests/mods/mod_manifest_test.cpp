/*
 * Feeds manifest text to the package manifest reader and pins down which manifests it refuses,
 * with what message, and what the accepted ones turn into. Most tests build their text from small
 * TOML fragments joined by helpers, so each case differs from a valid manifest by little more than
 * the rule it breaks. Accepted manifests are checked field by field, including the values filled
 * in for keys that were left out. The remaining tests call the reader on real files and then
 * exercise the identifier, link, channel, option value and ordering checks directly, without a
 * manifest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "mods/mod_catalog.h"
#include "mods/mod_manifest.h"
#include "mods/mod_manifest_features.h"
#include "mods_testlib.h"

using namespace TanveliskV4;
namespace fs = std::filesystem;

namespace {

// Kept as a std::string so that a case can append further tables with +. Cases about a missing or
// broken target leave it out and write their own tables.
const std::string T = kTarget;
// Smallest feature table used here: an id and a name. Adding it twice gives the duplicate id case.
// It ends in a newline so that the next table header starts on its own line.
const std::string F = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
const std::string G = "[[feature]]\nid = \"g\"\nname = \"G\"\n";

// A package-style option: no feature key.
std::string legacy_option(const std::string& body) { return "[[option]]\nid = \"o\"\nlabel = \"L\"\n" + body; }
// The owner is fixed to feature "f", so a case using this normally adds F before it. The case with
// an unknown owner has to spell out its table by hand.
std::string constraint(const std::string& body) { return "[[constraint]]\nfeature = \"f\"\n" + body; }

// One refused manifest. The text comes in two parts because, in TOML, a bare key written after a
// [[table]] header belongs to that table; package keys therefore have to stay apart from the
// tables.
struct BadCase {
    std::string top;
    std::string tables;
    const char* expect;   // null: a TOML library error (its wording is the library's)
};

}  // namespace

// Where a manifest breaks two rules, the expected message also fixes which check runs first.
// Channel "beta" with format_version 10 must report the channel, and a feature with the id "Bad"
// and its own channel under format_version 5 must report the version requirement, not the id.
// Reordering checks in the reader can therefore fail cases whose rules are unchanged.
TEST(ModManifest, RefusesEachBrokenRuleWithItsMessage) {
    // One character over the limit: 96 characters are accepted and 97 refused, as the identifier
    // test further down shows.
    const std::string long_id(97, 'a');
    // Some numbers sit on an edge. 4294967297 is 2^32 + 1, which would turn into 1 if it were
    // narrowed to 32 bits before the check. With min 0 and step 3 the reachable values are 0, 3, 6
    // and 9, so a default of 10 fails although it equals max. Over the full signed 64-bit range
    // the distance from min to max is 2^64 - 1: it does not fit a signed 64-bit integer, and being
    // odd it cannot be reached in steps of 2.
    const std::vector<BadCase> cases = {
        // Package keys.
        {"author_link = [{name = \"\", url = \"https://x\"}]", T, "empty or duplicate author link name"},
        {"author_link = [{name = \"a\", url = \"https://x\"}, {name = \"a\", url = \"ftp://y\"}]", T,
         "empty or duplicate author link name"},
        {"author_link = [{name = \"a\", url = \"ftp://x\"}]", T, "author link URL must use http or https"},
        {"source_url = \"ftp://x\"", T, "source URL must use http or https"},
        {"source_url = \"HTTPS://x\"", T, "source URL must use http or https"},
        {"channel = \"Stable\"", T, "channel must be stable, experimental or developer"},
        {"channel = \"beta\"\nformat_version = 10", T, "channel must be stable, experimental or developer"},
        {"format_version = 10", T, "unsupported format_version"},
        {"format_version = 0", T, "unsupported format_version"},
        {"format_version = 4294967297", T, "unsupported format_version"},
        {"id = \".a\"", T, "invalid package id"},
        {"id = \"a.\"", T, "invalid package id"},
        {"id = \"My.mod\"", T, "invalid package id"},
        {"id = \"a b\"", T, "invalid package id"},
        {"id = \"" + long_id + "\"", T, "invalid package id"},
        {"version = \"1.2\"", T, "invalid semantic version"},
        {"version = \"1.2.3.4\"", T, "invalid semantic version"},
        {"version = \"1.0.0-x/../../evil\"", T, "invalid semantic version"},
        {"version = \"1.0.0-a\\\\b\"", T, "invalid semantic version"},
        {"version = \"1.0.0-a\\u0000b\"", T, "invalid semantic version"},
        {"name = \"\"", T, "package name is empty"},
        {"resolver = \"builtin\"", T, "resolver must be declarative or builtin:<id>"},
        {"resolver = \"Declarative\"", T, "resolver must be declarative or builtin:<id>"},
        {"save_compatibility = \"private\"", T, "save_compatibility must be shared or isolated"},
        {"prepare = \"Disc\"", T, "media preparation requires format_version 9 and a valid provider id"},
        {"prepare = \"disc\"\nformat_version = 8", T,
         "media preparation requires format_version 9 and a valid provider id"},
        {"", "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
        {"", "", "package has no [[target]] entries"},
        {"target = []", "", "package has no [[target]] entries"},
        {"dependency = [{id = \"B\"}]", T, "invalid dependency id"},
        {"conflicts = [\"ok\", \"not ok\"]", T, "invalid conflict id"},
        // TOML library errors: syntax, missing keys, wrong types.
        {"id = <drop>", T, nullptr},
        {"format_version = \"9\"", T, nullptr},
        {"channel = 1", T, nullptr},
        {"author = 3", T, nullptr},
        {"conflicts = [\"a\", 2]", T, nullptr},
        {"target = 1", "", nullptr},
        {"target = [1]", "", nullptr},
        {"", T + "this is not toml", nullptr},
        // Features.
        {"format_version = 5", T + feature("Bad", "channel = \"developer\"\n"),
         "per-feature channel requires format_version 6"},
        {"", T + feature("f", "channel = \"dev\"\n"), "channel must be stable, experimental or developer"},
        {"", T + feature("F"), "invalid or duplicate feature id"},
        {"", T + F + F, "invalid or duplicate feature id"},
        {"", T + "[[feature]]\nid = \"f\"\nname = \"\"\n", "feature name is empty"},
        {"feature = []", T, "package has no [[feature]] entries"},
        {"", T + F + feature("g", "channel = 2\n"), nullptr},
        // Options.
        {"", T + F + int_option("g", "a", "A", 1), "option references unknown feature"},
        {"", T + F + int_option("f", "A", "A", 1), "invalid or duplicate option id"},
        {"", T + F + int_option("f", "a", "A", 1) + int_option("f", "a", "B", 1), "invalid or duplicate option id"},
        {"", T + F + "[[option]]\nid = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\n", nullptr},
        {"", T + legacy_option("type = \"choice\"\ndefault = \"x\"\nchoices = [{value = \"y\", label = \"Y\"}]\n"),
         "choice default is not declared"},
        {"", T + legacy_option("type = \"choice\"\ndefault = \"x\"\nchoices = []\n"), "choice default is not declared"},
        {"", T + legacy_option("type = \"choice\"\ndefault = \"x\"\n"), nullptr},
        {"", T + legacy_option("type = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 10\n"),
         "invalid integer bounds/default"},
        {"", T + legacy_option("type = \"integer\"\nmin = 0\nmax = 10\nstep = 0\ndefault = 0\n"),
         "invalid integer bounds/default"},
        {"", T + legacy_option("type = \"integer\"\nmin = 5\nmax = 4\ndefault = 5\n"), "invalid integer bounds/default"},
        {"", T + legacy_option("type = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\n"
                               "step = 2\ndefault = 9223372036854775807\n"),
         "invalid integer bounds/default"},
        {"", T + legacy_option("type = \"integer\"\nmin = 0\nmax = 10\ndefault = 1.5\n"), nullptr},
        {"", T + legacy_option("type = \"boolean\"\ndefault = \"yes\"\n"), "boolean default must be true or false"},
        // A default of another type than boolean or text is refused, naming the option.
        {"", T + legacy_option("type = \"boolean\"\ndefault = 1\n"), "boolean option o: default must be true or false"},
        {"", T + legacy_option("type = \"boolean\"\ndefault = [true]\n"), "boolean option o: default must be true or false"},
        {"", T + legacy_option("type = \"switch\"\n"), "unknown option type"},
        {"", T + F + bool_option("f", "a", "disabled_by = \"a\"\n"), "option disabled_by references itself"},
        {"", T + F + int_option("f", "n", "N", 0) + bool_option("f", "a", "disabled_by = \"n\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        {"", T + F + G + bool_option("g", "b") + bool_option("f", "a", "disabled_by = \"b\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        // Constraints.
        {"format_version = 2", T + F + constraint("kind = \"requires_feature\"\n"), "constraints require format_version 3"},
        {"", T + F + "[[constraint]]\nfeature = \"x\"\nkind = \"requires_feature\"\n", "constraint references unknown feature"},
        {"format_version = 3", T + F + G + constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\n"),
         "requires_feature constraints require format_version 4"},
        {"", T + F + constraint("kind = \"requires_feature\"\nrequires_feature = \"x\"\n"),
         "requires_feature references unknown feature"},
        {"", T + F + G + constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\nrequires_option = \"b\"\n"),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"", T + F + G + constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\nrequires_option = \"b\"\n"
                                    "requires_value = \"true\"\n"),
         "requires_feature references unknown option"},
        {"", T + F + G + bool_option("g", "b") +
                 constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\nrequires_option = \"b\"\n"
                            "requires_value = \"on\"\n"),
         "requires_feature references invalid option value"},
        {"", T + F + int_option("f", "a", "A", 1) + int_option("f", "b", "B", 2) +
                 constraint("kind = \"ordered_integer\"\ndirection = \"up\"\noptions = [\"a\", \"b\"]\n"),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"", T + F + int_option("f", "a", "A", 1) +
                 constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\"]\n"),
         "ordered_integer requires at least two options"},
        {"", T + F + G + int_option("f", "a", "A", 1) + int_option("g", "b", "B", 2) +
                 constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n"),
         "ordered_integer must reference same-feature integer options"},
        {"", T + F + int_option("f", "a", "A", 1) + bool_option("f", "b") +
                 constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n"),
         "ordered_integer must reference same-feature integer options"},
        {"", T + F + int_option("f", "a", "A", 1) +
                 constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"a\"]\n"),
         "ordered_integer contains a duplicate option"},
        // The duplicate comes after an unknown id: the unknown id is reported.
        {"", T + F + int_option("f", "a", "A", 1) +
                 constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"x\", \"a\"]\n"),
         "ordered_integer must reference same-feature integer options"},
        {"", T + F + int_option("f", "a", "Alpha", 5) + int_option("f", "b", "Beta", 3) +
                 constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n"),
         "constraint defaults are invalid: Alpha must be less than or equal to Beta"},
        {"", T + F + int_option("f", "a", "Alpha", 3) + int_option("f", "b", "Beta", 5) +
                 constraint("kind = \"ordered_integer\"\ndirection = \"nonincreasing\"\noptions = [\"a\", \"b\"]\n"),
         "constraint defaults are invalid: Alpha must be greater than or equal to Beta"},
        {"", T + F + int_option("f", "a", "A", 1) + int_option("f", "b", "B", 2) +
                 constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", 2]\n"),
         nullptr},
        {"", T + F + constraint("kind = \"excludes\"\n"), "unknown constraint kind"},
    };
    // Expectations rather than assertions, so one wrong message does not hide the results of the
    // later cases. The full manifest text is printed on failure because the cases have no names.
    for (const BadCase& c : cases) {
        const std::string text = manifest_text(c.top, c.tables);
        const ManifestRead r = read_manifest_text(text);
        EXPECT_FALSE(r.ok) << text;
        // The reader's own messages are compared in full, so rewording one means changing its
        // cases here. For library errors it is enough that some message arrives.
        if (c.expect) EXPECT_EQ(r.message, c.expect) << text;
        else EXPECT_FALSE(r.message.empty()) << text;
    }
}

// A package without any [[feature]] table gets one feature made up for it, and its options are
// attached to that. The manifest mixes given, omitted and wrongly typed keys to show which of them
// fall back to a default and which are kept as written.
TEST(ModManifest, ReadsAPackageStylePackageWithItsDefaults) {
    const ManifestRead r = read_manifest_text(manifest_text(
        "author = \"Ann\"\ndescription = \"Desc\"\nsource_url = \"https://example.org\"\nprepare = 7\n"
        "version = \"1.2.3-\"\nresolver = \"builtin:\"\nchannel = \"experimental\"\n"
        "dependency = [{id = \"c.d\"}, {id = \"e\", version = \">=1.0.0\"}]\nconflicts = [\"x\"]",
        T + "[[target]]\ngame_id = \"SLES-1\"\ndisc_sha256 = \"AB\"\n" +
            legacy_option("type = \"boolean\"\ndefault = true\n") +
            "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 9\n" +
            "[[option]]\nid = \"s\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 2.5\ndefault = 7\n" +
            "[[option]]\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"y\"\n"
            "choices = [{value = \"x\", label = \"X\"}, {value = \"y\", label = \"Y\"}]\n"));
    // Stops here on a refusal, since the indexed checks below would otherwise read from empty
    // lists.
    ASSERT_TRUE(r.ok) << r.message;
    const ModPackage& p = r.package;
    EXPECT_EQ(p.version, "1.2.3-");
    // The manifest gives a source URL but no name for it, so this text is the default.
    EXPECT_EQ(p.source_name, "Project page");
    // Being lenient about the type means the provider id check does not apply to the number 7,
    // whereas the text "Disc" is refused.
    EXPECT_EQ(p.prepare, "");   // a non-text prepare reads as absent
    // The part after the colon may be empty as far as the reader is concerned; "builtin" without
    // the colon is refused.
    EXPECT_EQ(p.resolver, "builtin:");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.channel, MOD_CHANNEL_EXPERIMENTAL);
    EXPECT_EQ(p.origin, MOD_ORIGIN_INSTALLED);
    // The target from T comes first and the one written out here second, so targets keep manifest
    // order.
    ASSERT_EQ(p.targets.size(), 2u);
    // The hash is stored as written: two upper-case characters are neither lowered nor refused for
    // their length.
    EXPECT_EQ(p.targets[1].disc_sha256, "AB");
    ASSERT_EQ(p.dependencies.size(), 2u);
    // A dependency without a version gets "*", while a given range is kept as text.
    EXPECT_EQ(p.dependencies[0].version, "*");
    EXPECT_EQ(p.dependencies[1].version, ">=1.0.0");
    EXPECT_EQ(p.conflicts, std::vector<std::string>{"x"});

    // The made-up feature takes its author, description and channel from the package, so code that
    // works on features needs no special case for a package that has none. The flag checked below
    // still tells it apart from a declared one.
    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature& legacy = p.features[0];
    EXPECT_EQ(legacy.id, "legacy");
    EXPECT_EQ(legacy.name, "A");
    EXPECT_EQ(legacy.author, "Ann");
    EXPECT_EQ(legacy.description, "Desc");
    EXPECT_EQ(legacy.group, "General");
    // Taken from the package channel given above, since there is no feature table that could set
    // another.
    EXPECT_EQ(legacy.channel, MOD_CHANNEL_EXPERIMENTAL);
    EXPECT_TRUE(legacy.legacy_feature);

    ASSERT_EQ(p.options.size(), 4u);
    EXPECT_EQ(p.options[0].feature, "legacy");
    EXPECT_EQ(p.options[0].default_value, "true");    // a TOML boolean is taken as that boolean
    // Defaults are stored as text whatever the option type. The value 9 is valid because it is min
    // 0 plus three steps of 3.
    EXPECT_EQ(p.options[1].default_value, "9");
    EXPECT_EQ(p.options[2].step, 1);                    // a float step reads as 1
    // Valid only because the step became 1. In steps of 2.5 from 0 the values next to 7 are 5 and
    // 7.5, so 7 would have been off the grid.
    EXPECT_EQ(p.options[2].default_value, "7");
    EXPECT_EQ(p.options[3].type, MOD_OPTION_CHOICE);
    EXPECT_EQ(p.options[3].choices.size(), 2u);
    // Compares the root with its own parent plus "pkg", which checks the last path component
    // without depending on the folder above it.
    EXPECT_EQ(p.root, p.root.parent_path() / "pkg");
}

// Features are declared here, so every option names its owner and option ids need to be unique
// only within a feature. Both constraint kinds appear in a form that holds: the two ordered
// options share the default 2, which nondecreasing allows, and the required value "1" is accepted
// for integer option "a" of feature "g".
TEST(ModManifest, ReadsAFeatureStylePackage) {
    const ManifestRead r = read_manifest_text(manifest_text(
        "channel = \"experimental\"",
        T + feature("f", "group = \"Looks\"\ndefault_enabled = true\nhidden = \"yes\"\n") +
            feature("g", "channel = \"developer\"\n") + int_option("f", "a", "A", 2) + int_option("f", "b", "B", 2) +
            int_option("g", "a", "A", 1) + bool_option("g", "on", "default = \"true\"\n") +
            bool_option("g", "off", "disabled_by = \"on\"\n") +
            constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n") +
            constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\nrequires_option = \"a\"\n"
                       "requires_value = \"1\"\n")));
    ASSERT_TRUE(r.ok) << r.message;
    const ModPackage& p = r.package;
    ASSERT_EQ(p.features.size(), 2u);
    EXPECT_EQ(p.features[0].group, "Looks");
    EXPECT_TRUE(p.features[0].default_enabled);
    EXPECT_FALSE(p.features[0].hidden);   // lenient: a text is not a boolean
    // A feature without a channel of its own takes the package's; the next one overrides it.
    EXPECT_EQ(p.features[0].channel, MOD_CHANNEL_EXPERIMENTAL);
    EXPECT_EQ(p.features[1].channel, MOD_CHANNEL_DEVELOPER);
    EXPECT_FALSE(p.features[0].legacy_feature);
    ASSERT_EQ(p.options.size(), 5u);   // option a in two features
    // The lookup needs both feature and option id, because "a" alone would match index 0 first.
    // Comparing addresses shows that the result points into the list that was passed in and is not
    // a copy, so it lives no longer than that list's elements.
    EXPECT_EQ(find_option_record(p.options, "g", "a"), &p.options[2]);
    EXPECT_EQ(find_option_record(p.options, "h", "a"), nullptr);
    EXPECT_EQ(find_feature_record(p.features, "g"), &p.features[1]);
    ASSERT_EQ(p.constraints.size(), 2u);
    EXPECT_EQ(p.constraints[1].kind, MOD_CONSTRAINT_REQUIRES_FEATURE);
    EXPECT_EQ(p.constraints[1].requires_value, "1");
}

// Goes through real files, because the checks made before parsing (is it a regular file, is it
// UTF-8) cannot be reached with well-formed text.
TEST(ModManifest, RefusesWhatIsNotARegularFile) {
    ScopedTempDir dir("mod-manifest");
    ModPackage p;
    std::string error = "untouched";
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.path() / "missing.toml", p, &error));
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the path and a colon. The rest may come from the system and is left open.
    EXPECT_EQ(error.rfind((dir.path() / "missing.toml").string() + ": ", 0), 0u) << error;
    // A folder exists but is not a regular file, so it is refused as well. The null pointer shows
    // that a caller may decline the message.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.path(), p, nullptr));

    write_text(dir.path() / "ok.toml", manifest_text("", T));
    error = "untouched";
    EXPECT_TRUE(ModPackageManager::read_manifest(dir.path() / "ok.toml", p, &error));
    // Success leaves the caller's text alone, so the return value, not an empty message, is what
    // tells the outcome.
    EXPECT_EQ(error, "untouched");

    // Bytes that are not UTF-8 are refused before the TOML reader sees them.
    write_text(dir.path() / "bad.toml", std::string("\x27\xFF\x27", 3));
    // The file holds a quoted 0xFF, a byte that cannot occur anywhere in UTF-8.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.path() / "bad.toml", p, &error));
    EXPECT_NE(error.find("not valid UTF-8"), std::string::npos) << error;
}

// Identifiers are limited to 96 characters and may not be empty. Refusing the slash matters
// wherever an id ends up as part of a path.
TEST(ModManifest, IdentifiersAndLinks) {
    EXPECT_TRUE(mod_identifier_valid("my.mod"));
    EXPECT_TRUE(mod_identifier_valid("a-b_c.9"));
    EXPECT_TRUE(mod_identifier_valid(std::string(96, 'z')));
    EXPECT_FALSE(mod_identifier_valid(std::string(97, 'z')));
    EXPECT_FALSE(mod_identifier_valid(""));
    EXPECT_FALSE(mod_identifier_valid("a/b"));
    EXPECT_TRUE(url_has_http_scheme("http://"));
    EXPECT_TRUE(url_has_http_scheme("https://x"));
    EXPECT_FALSE(url_has_http_scheme("http:/x"));
    EXPECT_FALSE(url_has_http_scheme("Http://x"));
    // 9 is not the number of a channel parsed here, so a failed parse that wrote to the output
    // would show.
    uint32_t ch = 9;
    EXPECT_FALSE(mod_channel_parse("Developer", ch));
    EXPECT_EQ(ch, 9u);
    EXPECT_TRUE(mod_channel_parse("developer", ch));
    EXPECT_EQ(ch, 2u);
    EXPECT_STREQ(mod_channel_name(1), "experimental");
    // A number without a channel name reads as "stable" instead of giving null, so the result can
    // be printed without a check.
    EXPECT_STREQ(mod_channel_name(7), "stable");
}

// Covers the two checks that options and ordered constraints rest on: whether a text is an
// acceptable value for one option, and whether a list of integer options keeps its order. Both
// take values as text, so the spelling of a number counts as well as its size.
TEST(ModManifest, OptionValuesAndOrderedIntegers) {
    ModOption integer;
    integer.type = MOD_OPTION_INTEGER;
    // With min -4, max 10 and step 3 the valid values are -4, -1, 2, 5 and 8. The grid starts at
    // min, not at zero, and max itself is not on it.
    integer.min = -4;
    integer.max = 10;
    integer.step = 3;
    // No type is set, so the boolean cases below rely on a new ModOption being a boolean.
    ModOption boolean;
    ModOption choice;
    choice.type = MOD_OPTION_CHOICE;
    // An empty value is a legitimate choice when it is declared, so validation must not treat
    // empty text as missing for this type. For an integer it is invalid.
    choice.choices = {{"x", "X"}, {"", "none"}};
    struct Case { const ModOption* option; const char* value; bool ok; };
    // The refused integers fail for different reasons: 7 lies in range but off the grid, 11 and -7
    // lie on the grid but out of range, and "05", "+5" and "5 " are not the plain spelling of 5.
    const Case cases[] = {
        {&integer, "-4", true},  {&integer, "5", true},   {&integer, "8", true},  {&integer, "7", false},
        {&integer, "11", false}, {&integer, "-7", false}, {&integer, "05", false}, {&integer, "+5", false},
        {&integer, "5 ", false}, {&integer, "", false},   {&boolean, "true", true}, {&boolean, "True", false},
        {&boolean, "1", false},  {&choice, "x", true},    {&choice, "", true},     {&choice, "y", false},
    };
    for (const Case& c : cases) EXPECT_EQ(option_value_valid(*c.option, c.value), c.ok) << c.value;
    // With step 1 from 0 each integer in range is on the grid, so "007" can fail only because of
    // its leading zeros.
    ModOption seven = integer;
    seven.min = 0;
    seven.step = 1;
    EXPECT_TRUE(option_value_valid(seven, "7"));
    EXPECT_FALSE(option_value_valid(seven, "007"));
    // A zero step makes every value invalid here. It has to be caught before a remainder is taken,
    // as dividing by zero is undefined.
    seven.step = 0;
    EXPECT_FALSE(option_value_valid(seven, "7"));

    ModPackage p;
    p.options.resize(2);
    p.options[0].feature = p.options[1].feature = "f";
    p.options[0].id = "lo";
    p.options[0].label = "Low";
    p.options[1].id = "hi";
    p.options[1].label = "High";
    // Kind and direction are left at their defaults. The checks below show these to be an ordered
    // constraint in nondecreasing direction.
    ModConstraint c;
    c.feature = "f";
    // "gone" has a value but no option record, which shows that the ordering check takes values
    // from the callback and uses the package for labels.
    c.options = {"lo", "hi", "gone"};
    std::map<std::string, std::string> values = {{"lo", "1"}, {"hi", "2"}, {"gone", "3"}};
    // Captures the map by reference, so each change to values below is seen by the next check
    // without building a new callback.
    auto get = [&](const std::string& id) { return values[id]; };
    std::string msg;
    EXPECT_TRUE(ordered_integer_holds(p, c, get, &msg));
    values["gone"] = "2";
    EXPECT_TRUE(ordered_integer_holds(p, c, get, &msg));   // equal values keep the order
    values["gone"] = "1";
    // The values are now 1, 2, 1. The first pair holds and the second does not, so the message
    // names the second pair.
    EXPECT_FALSE(ordered_integer_holds(p, c, get, &msg));
    EXPECT_EQ(msg, "High must be less than or equal to gone");   // an unknown option shows its id
    c.direction = MOD_DIRECTION_NONINCREASING;
    // Same values with the direction reversed: 1 >= 2 fails at once, so the first pair is
    // reported.
    EXPECT_FALSE(ordered_integer_holds(p, c, get, &msg));
    EXPECT_EQ(msg, "Low must be greater than or equal to High");
    values["hi"] = "02";
    // The message pointer may be null on the failing path too.
    EXPECT_FALSE(ordered_integer_holds(p, c, get, nullptr));
    EXPECT_FALSE(ordered_integer_holds(p, c, get, &msg));
    EXPECT_EQ(msg, "constraint references a non-integer value");
    c.options = {"lo"};
    // A single option has no neighbour to compare with, so the order holds. Requiring at least two
    // options is the manifest reader's rule, not this function's.
    EXPECT_TRUE(ordered_integer_holds(p, c, get, &msg));
    c.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
    // Another kind of constraint is answered with false, so callers must pick out the ordered ones
    // before asking.
    EXPECT_FALSE(ordered_integer_holds(p, c, get, &msg));
}
