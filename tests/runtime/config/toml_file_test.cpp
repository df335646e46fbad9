#include "runtime/config/toml_file.h"

#include <gtest/gtest.h>

#include <string>

#include "config_testlib.h"
#include "runtime/config/bios_profile.h"
#include "runtime/config/game_config.h"
#include "runtime/config/game_options.h"

namespace {

TEST(TomlFile, Utf8Check) {
    struct Case { std::string text; bool valid; };
    const Case cases[] = {
        {"", true},
        {"plain = 'ascii'\n", true},
        {"\xC2\x80\xDF\xBF", true},                  // two-byte range ends
        {"\xE0\xA0\x80\xEF\xBF\xBF", true},          // three-byte range ends
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},  // four-byte range ends (U+10000, U+10FFFF)
        {std::string("a\0b", 3), true},              // NUL is a character; TOML itself refuses it
        {"\xFF", false},
        {"\x80", false},                             // a lone continuation byte
        {"\xC0\xAF", false},                         // overlong '/'
        {"\xE0\x9F\xBF", false},                     // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", false},                 // overlong four-byte form
        {"\xED\xA0\x80", false},                     // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false},                 // above U+10FFFF
        {"\xC3", false},                             // cut short at the end
        {"\xE2\x82", false},
        {"\xE2\x82 x", false},                       // cut short by another character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toml_text_is_utf8(c.text.data(), c.text.size()), c.valid) << "case " << ::testing::PrintToString(c.text);
    }
}

TEST(TomlFile, ParsesOrThrowsWithAMessage) {
    ScratchDir tmp;
    write_text_file(tmp.path / "ok.toml", "[a]\nb = 2\n");
    const toml::value v = toml_parse_file((tmp.path / "ok.toml").string());
    EXPECT_EQ(toml::find<int>(v, "a", "b"), 2);

    write_text_file(tmp.path / "bad.toml", "'\xFF'");
    try {
        toml_parse_file((tmp.path / "bad.toml").string());
        FAIL() << "invalid UTF-8 must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not valid UTF-8"), std::string::npos) << e.what();
    }
    EXPECT_THROW(toml_parse_file((tmp.path / "missing.toml").string()), std::runtime_error);
    EXPECT_THROW(toml_parse_file(tmp.path.string()), std::runtime_error);
    write_text_file(tmp.path / "syntax.toml", "[a\n");
    EXPECT_THROW(toml_parse_file((tmp.path / "syntax.toml").string()), std::exception);
}

}  // namespace

// Every TOML the program reads goes through the checked reader: invalid UTF-8 is refused with
// a message instead of reaching the TOML library.
TEST(TomlFile, EveryConfigReaderRefusesInvalidUtf8) {
    ScratchDir tmp;
    const std::string bad("\x27\xFF\x27", 3);
    write_text_file(tmp.path / "game.toml", bad);
    write_text_file(tmp.path / "bios.toml", bad);
    write_text_file(tmp.path / "game_options.toml", bad);
    EXPECT_THROW(game_config_load(tmp.path / "game.toml"), std::exception);
    EXPECT_THROW(bios_profile_load(tmp.path / "bios.toml"), std::exception);
    EXPECT_THROW(game_options_load(tmp.path / "game_options.toml"), std::exception);
}
