// config.yaml of a texture pack: options, cache limits, aliases and every warning text.
#include <gtest/gtest.h>

#include <functional>

#include "common/temp_dir.h"
#include "render/textures/pack_fixture.h"

namespace fs = std::filesystem;

namespace {

// Bytes per MiB: the pack holds its cache limits in bytes while config.yaml gives them in MiB, so
// a 63 there must come out as 66060288.
constexpr uint64_t kMiB = 1048576;

// Builds one line of the Aliases section. The two leading spaces make it a nested line, and value
// goes in verbatim, so a case can pass quotes, backslashes or a block sign such as "|" and append
// the block's own line after it.
std::string alias_line(uint64_t hash, const std::string& value) {
    return "  " + dump_key_name(c16_key(hash)) + ": " + value + "\n";
}

// Looks the key up by its name without an extension, which is how names are indexed: an alias key
// written with ".JPG" is found here too.
bool has_entry(const TexturePack* p, uint64_t hash) { return p->name_index.count(dump_key_name(c16_key(hash))) == 1; }

}  // namespace

// A value is trimmed, cut at a '#' that follows a space, and stripped of one matching pair of
// quotes. Inside quotes the " #" stays. A lone "'" is both first and last character but not a
// pair, so it is kept.
TEST(PackConfig, ScalarsAndTrim) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {" \t value \r\n", "value"},
        {"false # comment", "false"},
        {"a#b", "a#b"},                 // no space before '#'
        {"a\t# b", "a\t# b"},           // a tab before '#' does not start a comment
        {"'quoted # kept '", "quoted # kept "},
        {"\"x\"", "x"},
        {"'mixed\"", "'mixed\""},
        {"'", "'"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(config_scalar(c.in), c.out) << c.in;
    EXPECT_EQ(config_trim("\n\t x y \r"), "x y");
}

// Each row is one config.yaml with the complete warning text it must give. Warnings are joined
// with "; " in the order of the lines, so a missing, extra or reordered one fails the row.
TEST(PackConfig, OptionsAliasesAndWarnings) {
    struct Case {
        const char* what;
        std::string yaml;
        std::string warnings;
        // May be null when the warning text is all a row has to prove. An ASSERT inside it leaves
        // only the lambda, and the loop goes on with the next row.
        std::function<void(const TexturePack*)> check;
    };
    const std::string sub_file = "sub/" + c16_name(100);
    const Case cases[] = {
        {"no file", "", "", [](const TexturePack* p) {
             // The defaults that hold without a config.yaml; other rows rely on them to show that
             // a rejected value changed nothing.
             EXPECT_EQ(p->options.DumpTextureWidthThreshold, 16);
             EXPECT_TRUE(p->options.ReducePaletteRange);
             EXPECT_EQ(p->hash_cache_entries_max, 256u);
             EXPECT_EQ(p->hash_cache_bytes_max, 64 * kMiB);
             EXPECT_EQ(p->replacement_cache_bytes_max, 64 * kMiB);
         }},
        {"boolean words", "DumpC16Textures: YeS\nDumpTexturePages: y\nConvertCopiesToWrites: ON\n",
         "invalid config.yaml boolean: DumpTexturePages", [](const TexturePack* p) {
             // Case does not matter ("YeS", "ON"), but "y" is not a boolean word: it costs a
             // warning and the option keeps its default of false.
             EXPECT_TRUE(p->options.DumpC16Textures);
             EXPECT_FALSE(p->options.DumpTexturePages);
             EXPECT_TRUE(p->options.ConvertCopiesToWrites);
         }},
        {"cache limits",
         "MaxHashCacheEntries: 100000\nMaxHashCacheVRAMUsageMB: 0\nMaxReplacementCacheVRAMUsage: 200\n", "",
         [](const TexturePack* p) {
             // Values above a ceiling are lowered without a warning: 100000 entries become 4096
             // and 200 becomes 64 MiB. Zero is a valid limit and is not replaced by the default.
             EXPECT_EQ(p->hash_cache_entries_max, 4096u);
             EXPECT_EQ(p->hash_cache_bytes_max, 0u);
             EXPECT_EQ(p->replacement_cache_bytes_max, 64 * kMiB);
         }},
        {"cache limits below the ceiling",
         "MaxHashCacheEntries: 12\nMaxHashCacheVRAMUsageMB: 63\nMaxReplacementCacheVRAMUsage: 0\n"
         "MaxHashCacheEntries: -3\n",
         "invalid config.yaml cache limit: MaxHashCacheEntries", [](const TexturePack* p) {
             // The later -3 is refused with a warning and leaves the 12 read before it; it is
             // neither clamped to 0 nor a return to the default of 256.
             EXPECT_EQ(p->hash_cache_entries_max, 12u);
             EXPECT_EQ(p->hash_cache_bytes_max, 63 * kMiB);
             EXPECT_EQ(p->replacement_cache_bytes_max, 0u);
         }},
        {"integers", "MaxVRAMWriteSplits: 70000\nMaxVRAMWriteCoalesceWidth: -1\nDumpTextureWidthThreshold: 0032\n"
                     "DumpTextureHeightThreshold: 5\nDumpTextureHeightThreshold: 7\n",
         "invalid config.yaml integer: MaxVRAMWriteSplits; invalid config.yaml integer: MaxVRAMWriteCoalesceWidth",
         [](const TexturePack* p) {
             // Out-of-range integers are refused, not clamped as the cache limits are, so both
             // options stay at 0. The leading zeros of 0032 do not mean octal: the result is 32,
             // not 26.
             EXPECT_EQ(p->options.MaxVRAMWriteSplits, 0);
             EXPECT_EQ(p->options.MaxVRAMWriteCoalesceWidth, 0);
             EXPECT_EQ(p->options.DumpTextureWidthThreshold, 32);
             EXPECT_EQ(p->options.DumpTextureHeightThreshold, 7);  // last valid value wins
         }},
        {"comments and quotes", "ReducePaletteRange: false # keep all\nDumpFullTexturePages: 'true # x'\n",
         "invalid config.yaml boolean: DumpFullTexturePages", [](const TexturePack* p) {
             // The comment is cut before the word is read, so "false # keep all" is false. The
             // quoted value keeps its '#', and "true # x" is no boolean word.
             EXPECT_FALSE(p->options.ReducePaletteRange);
             EXPECT_FALSE(p->options.DumpFullTexturePages);
         }},
        {"nested after an option", "DumpTexturePages: true\n  Inner: 1\n\tTabbed: 2\n",
         "unsupported nested config.yaml option: Inner; unsupported nested config.yaml option: Tabbed",
         [](const TexturePack* p) { EXPECT_TRUE(p->options.DumpTexturePages); }},
        {"syntax, unknown key, comments",
         "# comment\n   # indented comment\n\njust words\nSomethingElse: 1\n#" + std::string(5000, 'c') + "\n",
         "unsupported config.yaml syntax; unsupported config.yaml option: SomethingElse", nullptr},
        {"oversized line", "DumpC16Textures: " + std::string(4090, ' ') + "yes\nDumpFullTexturePages: on\n",
         "oversized config.yaml line", [](const TexturePack* p) {
             // The first line has 4110 characters and is dropped whole, yet reading resumes at the
             // next line. Length alone is no error for a comment: the row above has one of 5001
             // characters and no warning for it.
             EXPECT_FALSE(p->options.DumpC16Textures);
             EXPECT_TRUE(p->options.DumpFullTexturePages);
         }},
        {"lower-case aliases", "aliases:\n" + alias_line(1, c16_name(100)),
         "unsupported config.yaml option: aliases; unsupported nested config.yaml option: " +
             dump_key_name(c16_key(1)),
         [](const TexturePack* p) { EXPECT_FALSE(has_entry(p, 1)); }},
        {"alias into a subfolder", "Aliases: ignored\n" + alias_line(1, sub_file) + "\n# gap\n" +
                                       alias_line(2, "'sub\\" + c16_name(100) + "'") + "ReducePaletteRange: no\n" +
                                       alias_line(3, sub_file),
         "unsupported nested config.yaml option: " + dump_key_name(c16_key(3)), [](const TexturePack* p) {
             // Text after "Aliases:" has no effect, and neither the blank line nor the comment
             // ends the section. The unindented ReducePaletteRange does end it, so alias 3 is
             // reported as a nested option and adds no entry.
             ASSERT_EQ(p->entries.size(), 4u);  // the two files and two aliases of one of them
             EXPECT_TRUE(has_entry(p, 1));
             EXPECT_TRUE(has_entry(p, 2));
             // Alias 2 is written with a backslash inside quotes and must resolve to the same path
             // as alias 1.
             EXPECT_EQ(p->entries[2].path, p->entries[3].path);
             EXPECT_EQ(p->entries[2].path, (p->replacements_dir / "sub" / c16_name(100)).string());
             EXPECT_FALSE(p->options.ReducePaletteRange);
         }},
        {"alias paths that leave the folder",
         "Aliases:\n" + alias_line(1, "../x.png") + alias_line(2, "sub/../../x.png") + alias_line(3, "a\\..\\b.png") +
             alias_line(4, "/abs.png") + alias_line(5, "\\abs.png") + alias_line(6, "C:x.png") +
             alias_line(7, "\"a\x01.png\"") + alias_line(8, "''") + alias_line(9, "sub/file.bmp") +
             alias_line(10, "sub/missing.png"),
         "unsupported alias path; unsupported alias path; unsupported alias path; unsupported alias path; "
         "unsupported alias path; unsupported alias path; unsupported alias path; unsupported alias path; "
         "unsupported alias path; alias target missing",
         [](const TexturePack* p) { EXPECT_EQ(p->entries.size(), 2u); }},
        {"alias keys", "Aliases:\n  not-a-key: " + sub_file + "\n  " + dump_key_name(c16_key(5)) + ".JPG: " + sub_file +
                           "\n  " + dump_key_name(c16_key(6)) + ".bmp: " + sub_file + "\n",
         "invalid alias key; invalid alias key", [](const TexturePack* p) { EXPECT_TRUE(has_entry(p, 5)); EXPECT_FALSE(has_entry(p, 6)); }},
        {"block values", "Aliases:\n" + alias_line(1, "|") + "    " + sub_file + "\n" + alias_line(2, ">-") + "  " +
                             sub_file + "\n" + alias_line(3, "|-") + "\t \t \t" + sub_file + "\n" + alias_line(4, ">"),
         "unsupported alias block; unsupported alias block", [](const TexturePack* p) {
             // The value must be indented deeper than its key: four spaces or a run of blanks and
             // tabs will do for 1 and 3, while the two spaces after alias 2 will not. Alias 4 has
             // no line after it. The refused line of alias 2 gives no syntax warning of its own.
             EXPECT_TRUE(has_entry(p, 1));
             EXPECT_FALSE(has_entry(p, 2));
             EXPECT_TRUE(has_entry(p, 3));
             EXPECT_FALSE(has_entry(p, 4));
         }},
        {"block value of blanks", "Aliases:\n" + alias_line(1, "|") + "      \n", "unsupported alias path", nullptr},
        {"invalid key leaves the block line", "Aliases:\n  bad: |\n    " + sub_file + "\n",
         "invalid alias key; unsupported config.yaml syntax", nullptr},
        {"alias for a name a file supplies", "Aliases:\n" + alias_line(100, c16_name(7)) + alias_line(8, c16_name(7)) +
                                                 alias_line(8, sub_file),
         "", [](const TexturePack* p) {
             // Two files and one alias. The alias for hash 100 is passed over because a file
             // already has that name, and the second alias for 8 because the first took it;
             // neither counts as ambiguous or gives a warning.
             ASSERT_EQ(p->entries.size(), 3u);
             EXPECT_EQ(p->entries[0].path, (p->replacements_dir / "sub" / c16_name(100)).string());
             EXPECT_EQ(p->entries[2].path, (p->replacements_dir / c16_name(7)).string());  // the first alias
             EXPECT_EQ(p->ambiguous_count, 0u);
         }},
        {"2 MiB file", "DumpC16Textures: yes\n" + std::string(2 * kMiB, '#'), "config.yaml exceeds 1 MiB",
         [](const TexturePack* p) { EXPECT_FALSE(p->options.DumpC16Textures); }},
    };
    for (const Case& c : cases) {
        ScopedTempDir tmp("texcfg");
        const fs::path repl = tmp.path() / "replacements";
        // These three files are the ground for all rows. The two with key names become entries;
        // file.bmp does not, but it exists, so an alias to it fails for its type and not for a
        // missing target.
        write_text_file(repl / "sub" / c16_name(100), "");
        write_text_file(repl / "sub" / "file.bmp", "");
        write_text_file(repl / c16_name(7), "");
        // An empty text writes no file, so the first row tests an absent config.yaml and not an
        // empty one.
        if (!c.yaml.empty()) write_text_file(tmp.path() / "config.yaml", c.yaml);
        // Declared after tmp and so destroyed before it: the pack is freed first, then its folder
        // object goes.
        PackHolder h;
        std::string err;
        h.pack = open_pack(tmp.path(), &err);
        // The lines below dereference the pack, so a failed open has to end the test here, with
        // the remaining rows not run.
        ASSERT_NE(h.pack, nullptr) << c.what << ": " << err;
        EXPECT_EQ(h.pack->warnings, c.warnings) << c.what;
        if (c.check) c.check(h.pack);
    }
}

TEST(PackConfig, ConfigDirectoryAndLoweredSizeLimitWarnOnce) {
    ScopedTempDir tmp("texcfg");
    // A directory in the place of config.yaml gives the same warning as a file that is too large,
    // and the pack still opens.
    fs::create_directories(tmp.path() / "config.yaml");
    PackHolder a;
    a.pack = open_pack(tmp.path());
    ASSERT_NE(a.pack, nullptr);
    EXPECT_EQ(a.pack->warnings, "config.yaml exceeds 1 MiB");

    ScopedTempDir small("texcfg");
    write_text_file(small.path() / "config.yaml", "DumpC16Textures: yes\n");  // 21 bytes
    TexturePackLimits limits;
    // One byte less than the file, so the whole file is ignored, including the option that would
    // fit.
    limits.config_bytes = 20;
    texpack_set_limits_for_test(limits);
    PackHolder b;
    b.pack = open_pack(small.path());
    // Reset before the first ASSERT, which could return early and leave the lowered limit set for
    // later tests.
    texpack_reset_limits();
    ASSERT_NE(b.pack, nullptr);
    EXPECT_EQ(b.pack->ignored_count, 1u);
    EXPECT_FALSE(b.pack->options.DumpC16Textures);
}

// The one file fills the single slot and the alias would be the second entry. Unlike a bad alias,
// this makes the open fail instead of adding a warning.
TEST(PackConfig, AliasesCountAgainstTheEntryLimit) {
    ScopedTempDir tmp("texcfg");
    write_text_file(tmp.path() / "replacements" / c16_name(1), "");
    write_text_file(tmp.path() / "config.yaml", "Aliases:\n" + alias_line(2, c16_name(1)));
    TexturePackLimits limits;
    limits.entries = 1;
    texpack_set_limits_for_test(limits);
    std::string err;
    TexturePack* pack = open_pack(tmp.path(), &err);
    texpack_reset_limits();
    EXPECT_EQ(pack, nullptr);
    // The text names the number 262144 even while the limit is lowered to 1.
    EXPECT_EQ(err, "texture replacement entry limit (262144) exceeded");
}
