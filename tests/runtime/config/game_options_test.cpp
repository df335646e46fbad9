/*
 * Checks how option definitions are read from a TOML file: which files give an empty list, which
 * defaults fill absent keys, and which entries are refused with an exception. The tests pass TOML
 * text to load_text(), which goes through a real file in a scratch folder; load_error() wraps it
 * and turns the exception into text that can be compared. Apart from the scratch files, the tests
 * share no state.
 */
#include "runtime/config/game_options.h"

#include <gtest/gtest.h>
#include "config_testlib.h"

namespace fs = std::filesystem;

namespace {

std::vector<GameOptionDef> load_text(const std::string& text) {
    ScratchDir tmp;
    const fs::path p = tmp.path / "game_options.toml";
    write_text_file(p, text);
    return game_options_load(p);
}

// Returns the text of the exception, or the marker at the end if the list loads without one.
std::string load_error(const std::string& text) {
    try {
        load_text(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(GameOptions, MissingFileOrNoOptionsGiveAnEmptyList) {
    ScratchDir tmp;
    // An empty path is treated like an absent file: both mean no options and do not throw. The
    // last case shows that other tables in the file are skipped.
    EXPECT_TRUE(game_options_load("").empty());
    EXPECT_TRUE(game_options_load(tmp.path / "game_options.toml").empty());
    EXPECT_TRUE(load_text("").empty());
    EXPECT_TRUE(load_text("[game]\nid = 'x'\n").empty());
}

TEST(GameOptions, EntriesInFileOrderWithRanges) {
    // Each entry bends one rule: volume leaves out the 0x prefix, which is still read as hex, lang
    // carries an unknown key, and neg has a size of 2^32 + 1, whose low 32 bits are 1.
    const auto defs = load_text(
        "[[option]]\nname = 'speed'\naddr = '0x800F0000'\nsize = 1\n"
        "[[option]]\nname = 'volume'\naddr = '800F0002'\nsize = 2\nmax = 10\ninit_store_pc = '0x80012345'\n"
        "[[option]]\nname = 'lang'\naddr = '0x800F0004'\nsize = 1\nmin = 3\nother = 'ignored'\n"
        "[[option]]\nname = 'neg'\naddr = '0x800F0006'\nsize = 4294967297\nmin = -5\nmax = -1\n");
    ASSERT_EQ(defs.size(), 4u);
    EXPECT_EQ(defs[0].name, "speed");
    EXPECT_EQ(defs[0].addr, 0x800F0000u);
    EXPECT_EQ(defs[0].size, 1u);
    // 0 stands for an absent init_store_pc.
    EXPECT_EQ(defs[0].init_store_pc, 0u);
    EXPECT_FALSE(defs[0].has_range);
    EXPECT_EQ(defs[1].name, "volume");
    EXPECT_EQ(defs[1].addr, 0x800F0002u);
    EXPECT_EQ(defs[1].size, 2u);
    EXPECT_EQ(defs[1].init_store_pc, 0x80012345u);
    EXPECT_TRUE(defs[1].has_range);          // max without min: 0..10
    EXPECT_EQ(defs[1].min, 0);
    EXPECT_EQ(defs[1].max, 10);
    EXPECT_FALSE(defs[2].has_range);         // min without max is ignored
    EXPECT_EQ(defs[2].min, 0);
    EXPECT_EQ(defs[3].size, 1u);             // the low 32 bits count
    // A range below zero needs its min spelled out: with the default min of 0, a max of -1 is
    // refused.
    EXPECT_EQ(defs[3].min, -5);
    EXPECT_EQ(defs[3].max, -1);
}

TEST(GameOptions, BadEntriesThrowWithTheirMessages) {
    const std::string head = "[[option]]\nname = 'speed'\n";
    struct Case { std::string text; std::string message; };
    // Each text has one defect, so the message shows which check caught it. Without a min, a max
    // of -1 is compared with 0.
    const Case cases[] = {
        {head + "addr = '0x800F0000'\n", "key \"size\" not found"},
        {"[[option]]\naddr = '0x800F0000'\nsize = 1\n", "key \"name\" not found"},
        {head + "addr = '0x800F0000'\nsize = 4\n", "game_options [[option]] 'speed' size must be 1 or 2: 4"},
        {head + "addr = '0x800F0000'\nsize = 0\n", "game_options [[option]] 'speed' size must be 1 or 2: 0"},
        {head + "addr = '0x800F0000'\nsize = 1\nmax = -1\n", "game_options 'speed' max (-1) < min (0)"},
        {head + "addr = '0x800F0000'\nsize = 1\nmin = 5\nmax = 4\n", "game_options 'speed' max (4) < min (5)"},
        {head + "addr = 'xyz'\nsize = 1\n",
         "config field 'game_options [[option]] 'speed' addr': expected hex string, got 'xyz' (stoul: no conversion)"},
        {head + "addr = '0x800F0000'\nsize = 1\ninit_store_pc = 'pc'\n",
         "config field 'game_options 'speed' init_store_pc': expected hex string, got 'pc' (stoul: no conversion)"},
        {head + "addr = 0x800F0000\nsize = 1\n", "toml::value::as_string"},   // a hex field is a string
        {"option = 1\n", "toml::value::as_array"},
        {"option = [1]\n", "toml::value::as_table"},
        {"[[option]\n", "error"},
    };
    for (const Case& c : cases) {
        const std::string got = load_error(c.text);
        // Looks for a part of the text only, because the TOML library may put its own details
        // around the message.
        EXPECT_NE(got.find(c.message), std::string::npos) << c.text << "\n got: " << got;
    }
}
