/*
 * Checks how saved option values travel between a text file and guest memory. The fixture's arm()
 * writes the file and loads it over three small fields; the tests then change guest RAM, directly
 * or through the bus, call the exit write and compare the resulting file byte for byte. Loader,
 * writer, status report and bus hooks share global state, so the order counts: a value changed in
 * RAM after arming is taken as the game's change, while one set before arming is the baseline.
 * Later tests cover arming from TOML and handing saved values to the first guest load.
 */
#include "runtime/config/game_options_persist.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include "config_testlib.h"
#include "platform/fs.h"
#include "runtime/config/game_options_arm.h"
#include "runtime/core/bus.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/lockstep_hooks.h"
#include "runtime/core/memory_map.h"

namespace fs = std::filesystem;

namespace {

// The exact text the writer puts ahead of the fields. Expected files are this header plus one
// name=value line for each field in arming order, so a change to the header or to that order shows
// up in the comparisons.
const char kHeader[] = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";

// Guest memory, the bus and the persistence state are globals that outlive a test object, so they
// are reset before each test and the armed fields are dropped again afterwards.
class GameOptionsPersistTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_map_reset();
        bus_reset();
        game_options_persist_reset();
    }
    void TearDown() override {
        game_options_persist_reset();   // nothing left for the exit write
        game_started_set(false);
    }

    // Arms speed (1 byte at 0x800F0000, range 0..10), volume (2 bytes at 0x800F0002, no range)
    // and lang (1 byte at 0x800F0004, no range) with the options file holding text (none when null).
    void arm(const char* text) {
        // With null the file is left as it is, so arm(nullptr) after an exit write behaves like
        // the next run and reads what that write produced.
        if (text) write_text_file(file, text);
        const uint32_t addrs[] = {0x800F0000, 0x800F0002, 0x800F0004};
        const uint8_t sizes[] = {1, 2, 1};
        const char* names[] = {"speed", "volume", "lang"};
        const int32_t mins[] = {0, INT32_MIN, INT32_MIN};
        const int32_t maxes[] = {10, INT32_MAX, INT32_MAX};
        game_options_persist_load(file.string().c_str(), addrs, sizes, names, mins, maxes, 3);
    }

    // Must stay declared before file: members are initialised in declaration order, and file is
    // built from tmp.path.
    ScratchDir tmp;
    fs::path file = tmp.path / "SLUS-00000.options";
};

// A small JSON reader: true when text is one well-formed JSON value; collects every string in
// order, decoded.
struct JsonCheck {
    // Only a reference to the text is kept, so the string must outlive the checker; a temporary
    // would dangle after the constructor call.
    explicit JsonCheck(const std::string& text) : s(text) {}
    const std::string& s;
    size_t i = 0;
    std::vector<std::string> strings;

    void ws() { while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) ++i; }
    // Moves past the word only on a full match, which lets value() try true, false, null and a
    // number from the same position. The position must not lie beyond the end, since compare()
    // throws there; value() checks that first.
    bool lit(const char* w) {
        const size_t n = std::strlen(w);
        if (s.compare(i, n, w) != 0) return false;
        i += n;
        return true;
    }
    // Expects the opening quote at i and leaves i just past the closing one. Decoded text is
    // stored only once the closing quote is found, so an unterminated string adds nothing. Object
    // keys pass through here too and land in strings along with the values.
    bool string() {
        if (i >= s.size() || s[i] != '"') return false;
        std::string out;
        for (++i; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                strings.push_back(out);
                return true;
            }
            // JSON forbids raw control characters inside a string, so a name holding byte 1 passes
            // only if the writer escaped it.
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (++i >= s.size()) return false;
            const char e = s[i];
            if (e == 'u') {
                // i stands on the u here, so the four digits are at i+1 to i+4 and the last of
                // them must still lie inside the text.
                if (i + 4 >= s.size()) return false;
                const std::string hex = s.substr(i + 1, 4);
                if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
                out += static_cast<char>(std::stoi(hex, nullptr, 16));   // the tests use ASCII only
                i += 4;
            } else if (std::strchr("\"\\/bfnrt", e)) {
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
            } else {
                return false;
            }
        }
        return false;
    }
    // Reads an optional minus and decimal digits only. A lone minus fails because the last
    // character read is not a digit, and in 1.5 reading stops at the point, which the caller then
    // refuses.
    bool number() {
        const size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        return i > start && std::isdigit(static_cast<unsigned char>(s[i - 1]));
    }
    // Skips blanks on both sides, so items() finds the comma or closing bracket directly at i, and
    // whole() accepts trailing blanks but no other trailing text.
    bool value() {
        ws();
        if (i >= s.size()) return false;
        bool ok;
        if (s[i] == '{') ok = items('}', true);
        else if (s[i] == '[') ok = items(']', false);
        else if (s[i] == '"') ok = string();
        else ok = lit("true") || lit("false") || lit("null") || number();
        ws();
        return ok;
    }
    // Called with i on the opening bracket and shares one loop for arrays and objects. It recurses
    // through value(), so nesting is followed to any depth the stack allows.
    bool items(char close, bool object) {
        ++i;
        ws();
        if (i < s.size() && s[i] == close) return ++i, true;
        for (;;) {
            ws();
            // For an object a key and a colon must come first; the comma expression skips blanks
            // between them, and s[i++] consumes the colon while testing it.
            if (object && (!string() || (ws(), i >= s.size() || s[i++] != ':'))) return false;
            if (!value()) return false;
            // After a comma another element is required: in [1,] the next value() meets the
            // bracket and fails.
            if (i < s.size() && s[i] == ',') { ++i; continue; }
            if (i < s.size() && s[i] == close) return ++i, true;
            return false;
        }
    }
    bool whole() { return value() && i == s.size(); }
};

}  // namespace

TEST_F(GameOptionsPersistTest, OptionsFileTable) {
    struct Case {
        const char* name;
        const char* text;
        int32_t loaded_speed, loaded_volume;   // -999: not loaded
        int matched, rejected, version_rejected;
    };
    // Counters are per line, not per field: the two out-of-range speed lines give rejected 2. A
    // refused version also discards values read before it, so speed=3 followed by format_version=2
    // ends with matched 0. The range ends are inclusive, as 0x0A shows by loading 10 into a field
    // limited to 0..10.
    const Case cases[] = {
        {"format_version 2 rejects the file", "format_version=2\nspeed=3\n", -999, -999, 0, 0, 1},
        {"format_version 2 after values", "speed=3\nformat_version=2\n", -999, -999, 0, 0, 1},
        {"format_version 1 after a value", "speed=3\nformat_version=1\n", 3, -999, 1, 0, 0},
        {"hex", "speed=0x0A\nvolume=0x10\n", 10, 16, 2, 0, 0},
        {"octal", "volume=010\n", -999, 8, 1, 0, 0},
        {"blank before = is another name", "speed =3\nvolume= 7\n", -999, 7, 1, 0, 0},
        {"out of range", "speed=11\nspeed=-1\n", -999, -999, 0, 2, 0},
        {"comments, empty and CR LF lines", "# x=1\n\r\n\nnoequals\nvolume=-2\r\nspeed=4\r\n", 4, -2, 2, 0, 0},
        {"no number reads 0", "speed=abc\n", 0, -999, 1, 0, 0},
        {"saturates", "volume=99999999999\n", -999, INT32_MAX, 1, 0, 0},
        {"unknown names ignored", "other=1\n", -999, -999, 0, 0, 0},
    };
    for (const Case& c : cases) {
        game_options_persist_reset();
        arm(c.text);
        const GameOptionsPersist& st = game_options_persist;
        EXPECT_EQ(st.count, 3) << c.name;
        EXPECT_EQ(st.fopen, 1) << c.name;
        EXPECT_EQ(st.matched, c.matched) << c.name;
        EXPECT_EQ(st.rejected, c.rejected) << c.name;
        EXPECT_EQ(st.version_rejected, c.version_rejected) << c.name;
        // have_file means that at least one value was accepted, not that a file was opened; a
        // refused version still has fopen 1.
        EXPECT_EQ(st.have_file, c.matched > 0) << c.name;
        EXPECT_EQ(st.valid[0], c.loaded_speed != -999) << c.name;
        EXPECT_EQ(st.valid[1], c.loaded_volume != -999) << c.name;
        // loaded is compared only for a valid entry, since -999 is just the table's mark for a
        // value that was not loaded.
        if (st.valid[0]) {
            EXPECT_EQ(st.loaded[0], c.loaded_speed) << c.name;
        }
        if (st.valid[1]) {
            EXPECT_EQ(st.loaded[1], c.loaded_volume) << c.name;
        }
    }
}

TEST_F(GameOptionsPersistTest, ExitWriteKeepsUnchangedSavedValuesAndTakesGuestChanges) {
    // Guest value 9 and saved value 2 differ on purpose. A field that still equals its armed value
    // counts as untouched by the game, so the exit write keeps the saved 2 rather than writing 9.
    guest_ram[0xF0004] = 9;   // lang holds 9 when armed and still at exit
    arm("speed=7\nvolume=300\nlang=2\n");
    ASSERT_EQ(game_options_persist.matched, 3);
    // The game changes volume to 0x1234 (bytes 34 12); speed and lang keep their armed values.
    guest_ram[0xF0002] = 0x34;
    guest_ram[0xF0003] = 0x12;
    game_options_persist_write();
    EXPECT_EQ(read_text_file(file), std::string(kHeader) + "speed=7\nvolume=4660\nlang=2\n");

    // The next run loads what was written.
    arm(nullptr);
    // Three again, not six: loading starts its counts afresh even without a reset in between, and
    // the format_version line is not counted as a match.
    EXPECT_EQ(game_options_persist.matched, 3);
    EXPECT_EQ(game_options_persist.loaded[1], 4660);

    // A two-byte field across a word boundary is compared as a whole: unchanged keeps the saved
    // value, one byte changed takes the guest value.
    const uint32_t addr[] = {0x800F0007};
    const uint8_t size[] = {2};
    const char* name[] = {"wide"};
    guest_ram[0xF0007] = 0x11;
    guest_ram[0xF0008] = 0x22;
    write_text_file(file, "wide=5\n");
    game_options_persist_load(file.string().c_str(), addr, size, name, nullptr, nullptr, 1);
    // The byte at the lower address is the low one: 0x11 at F0007 and 0x22 at F0008 make 0x2211,
    // although the two lie in different 32-bit words.
    EXPECT_EQ(game_options_persist.armed_value[0], 0x2211u);
    game_options_persist_write();
    EXPECT_EQ(read_text_file(file), std::string(kHeader) + "wide=5\n");
    guest_ram[0xF0008] = 0x23;
    game_options_persist_write();
    // Only the high byte moved, but the whole field counts as changed: 0x2311 is 8977, and the
    // saved 5 is given up. The write can be repeated without arming again.
    EXPECT_EQ(read_text_file(file), std::string(kHeader) + "wide=8977\n");
}

TEST_F(GameOptionsPersistTest, NothingWrittenWhenAllZeroAndNothingLoaded) {
    arm(nullptr);
    EXPECT_EQ(game_options_persist.fopen, 0);
    game_options_persist_write();
    EXPECT_FALSE(fs::exists(file));

    // A file whose values were all refused stays untouched as well.
    const std::string old = "format_version=2\nspeed=3\n";
    arm(old.c_str());
    // Guest memory is still all zero and nothing was accepted, so writing would only replace a
    // file of a newer format with zeros.
    game_options_persist_write();
    EXPECT_EQ(read_text_file(file), old);

    // A non-zero guest value creates the file; the refused newer file is replaced with version 1.
    guest_ram[0xF0000] = 9;
    // One non-zero field is enough to write all of them, which is why volume and lang appear with
    // 0.
    game_options_persist_write();
    EXPECT_EQ(read_text_file(file), std::string(kHeader) + "speed=9\nvolume=0\nlang=0\n");
}

TEST_F(GameOptionsPersistTest, FailedReplaceLeavesTheOptionsFileByteIdentical) {
    // The CR LF endings and the comment line would not survive a rewrite, so equality with this
    // text proves that the file was not rewritten at all. The change of speed below gives the
    // writer something to save.
    const std::string old = "speed=7\r\n# kept\r\n";
    arm(old.c_str());
    guest_ram[0xF0000] = 3;
    // Replaces the rename step through its function pointer, so the failure comes at the last
    // moment, when the new content would take the old file's place.
    fs_atomic_rename = [](const char*, const char*) {
        errno = ENOSPC;
        return -1;
    };
    game_options_persist_write();
    // The pointer is global and must be restored before anything can leave the test, or later
    // writes in this process would fail too.
    fs_atomic_rename = ::rename;
    EXPECT_EQ(read_text_file(file), old);
    // A count of one entry means that the options file stands alone: no temporary file stays
    // behind after the failed rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1);
}

TEST_F(GameOptionsPersistTest, OverrideReadServesAcceptedValuesByPhysicalAddress) {
    arm(nullptr);
    EXPECT_EQ(game_options_override_read(0x800F0000, 0x55), 0x55u);   // nothing loaded: unchanged
    arm("speed=7\nvolume=99\n");
    struct Case { uint32_t addr, in, expect; };
    // The first three addresses differ only in their segment bits and share physical address
    // 0x000F0000, so each yields the saved 7. Without an accepted value for exactly that address,
    // the value passed in comes back unchanged.
    const Case cases[] = {
        {0x800F0000, 0x55, 7}, {0x000F0000, 0x55, 7}, {0xA00F0000, 0x55, 7},   // every segment view
        {0x800F0002, 0, 99},
        {0x800F0004, 0x66, 0x66},   // armed, no saved value
        {0x800F0001, 0x77, 0x77},   // not an armed address
    };
    for (const Case& c : cases) EXPECT_EQ(game_options_override_read(c.addr, c.in), c.expect) << std::hex << c.addr;
}

TEST_F(GameOptionsPersistTest, StatusJsonEscapesAndReportsTheFullLength) {
    file = tmp.path / "dir\\with \"quote\".options";
    const uint32_t addrs[] = {0x800F0000, 0x800F0001};
    const uint8_t sizes[] = {1, 1};
    // Quote, backslash and a control byte each need a different escape. The check decodes the JSON
    // and looks for the original name, so it does not depend on which escape form the writer
    // picks.
    const char* names[] = {"say \"hi\"\\\x01", "plain"};
    write_text_file(file, "plain=4\n");
    game_options_persist_load(file.string().c_str(), addrs, sizes, names, nullptr, nullptr, 2);
    // Set after loading, so that cur (200) and loaded (4) differ in the report: cur is the guest's
    // present value.
    guest_ram[0xF0001] = 200;

    char big[3072];
    const int n = game_options_status_json(big, sizeof big);
    ASSERT_EQ(n, static_cast<int>(std::strlen(big)));
    const std::string text = big;
    JsonCheck json(text);
    ASSERT_TRUE(json.whole()) << text;
    EXPECT_NE(std::find(json.strings.begin(), json.strings.end(), names[0]), json.strings.end()) << text;
    // The path is reported with its backslash turned into a slash, while the quotes survive
    // through escaping.
    const std::string shown_path = tmp.path.string() + "/dir/with \"quote\".options";
    EXPECT_NE(std::find(json.strings.begin(), json.strings.end(), shown_path), json.strings.end()) << text;
    EXPECT_NE(text.find("\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0,\"version_rejected\":0,"
                        "\"format_version\":1"),
              std::string::npos);
    // Null range arrays show up as the full int32 range. The closing brackets in the expected text
    // also fix this entry as the last one and the list as the end of the object.
    EXPECT_NE(text.find("{\"name\":\"plain\",\"addr\":\"0x800F0001\",\"size\":1,\"min\":-2147483648,"
                        "\"max\":2147483647,\"loaded\":4,\"valid\":1,\"cur\":200}]}"),
              std::string::npos)
        << text;

    // A small buffer holds a cut, terminated prefix; the result is still the whole length.
    char small[40];
    EXPECT_EQ(game_options_status_json(small, sizeof small), n);
    // 40 bytes hold 39 characters and the terminator. The return value stays n whatever the buffer
    // size, so a caller can ask for the length with a null buffer of size 0 first.
    EXPECT_EQ(std::string(small), text.substr(0, sizeof small - 1));
    EXPECT_EQ(game_options_status_json(nullptr, 0), n);
}

TEST_F(GameOptionsPersistTest, ArmingFromGameOptionsToml) {
    // This file is never created; only its folder matters, because game_options.toml is looked up
    // beside it.
    const fs::path game = tmp.path / "title" / "game.toml";
    const fs::path cards = tmp.path / "cards";
    fs::create_directories(game.parent_path());
    fs::create_directories(cards);
    write_text_file(game.parent_path() / "game_options.toml",
                    "[[option]]\nname = 'a'\naddr = '0x800F0000'\nsize = 1\n"
                    "[[option]]\nname = 'b'\naddr = '0x800F0002'\nsize = 2\nmin = -3\nmax = 3\n"
                    "[[option]]\nname = 'c'\naddr = '0x800F0004'\nsize = 1\n");

    struct Case { const char* id; int fields; const char* out; const char* err; const char* file; };
    // An id that could lead out of the card folder, through a separator or as "..", arms no field
    // and costs one message. An empty id is accepted and falls back to game.options.
    const Case cases[] = {
        {"SLUS-01234", 3, "game options persistence armed (3 field(s)) -> ", "", "SLUS-01234.options"},
        {"", 3, "armed (3 field(s))", "", "game.options"},
        {"../x", 0, "", "cannot name a file", nullptr},
        {"a/b", 0, "", "cannot name a file", nullptr},
        {"/abs", 0, "", "cannot name a file", nullptr},
        {"a\\b", 0, "", "cannot name a file", nullptr},
        {"..", 0, "", "cannot name a file", nullptr},
    };
    for (const Case& c : cases) {
        game_options_persist_reset();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(game_options_arm(game, c.id, cards), c.fields) << c.id;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.out), std::string::npos) << c.id << ": " << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.id << ": " << err;
        // An empty expected text is found in any output, so this line count is what proves that
        // the accepted ids print no error and the refused ones exactly one line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.err[0] ? 1 : 0) << c.id << ": " << err;
        // A non-zero guest byte would make the exit write create a file if anything were armed,
        // which gives the emptiness checks below their force. It goes back to 0 so that the next
        // case arms from zeroed memory.
        guest_ram[0xF0000] = 1;
        game_options_persist_write();
        guest_ram[0xF0000] = 0;
        if (c.file) {
            EXPECT_EQ(game_options_persist.path, (cards / c.file).string());
            EXPECT_EQ(game_options_persist.min[1], -3);
            EXPECT_EQ(game_options_persist.max[0], INT32_MAX);
            EXPECT_TRUE(fs::exists(cards / c.file)) << c.id;
            fs::remove(cards / c.file);
        }
        // Nothing is ever written outside the memory-card folder.
        EXPECT_TRUE(fs::is_empty(cards)) << c.id;
        // The place where "../x", joined to the card folder, would have ended up.
        EXPECT_FALSE(fs::exists(tmp.path / "x.options")) << c.id;
    }

    // A bad game_options.toml: one message, no persistence.
    write_text_file(game.parent_path() / "game_options.toml", "[[option]]\nname = 'a'\naddr = '0x0'\nsize = 3\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(game_options_arm(game, "id", cards), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tanvelisk: game_options.toml ignored: game_options [[option]] 'a' size must be 1 or 2: 3\n");
    EXPECT_EQ(game_options_persist.count, 0);
}

namespace {

// The saved values reach the guest through its first load of each field once the game runs:
// what the game stored there before (its own defaults) gives way, what it stores afterwards
// holds, and the exit write takes the guest's value from then on.
TEST_F(GameOptionsPersistTest, FirstGuestLoadAfterGameStartFindsTheSavedValue) {
    // Without a file there is no value to hand over, so no watch is installed and guest loads need
    // no extra check.
    arm(nullptr);
    EXPECT_EQ(guest_read_watch, nullptr) << "no saved value: the loads keep their fast paths";
    arm("speed=7\nvolume=0x1234\n");
    ASSERT_NE(guest_read_watch, nullptr);
    EXPECT_FALSE(load_fast_path_allowed(0xF0000));

    // Reads before the game starts neither see the saved value nor use it up; the load at the
    // uncached address below still gets it.
    game_started_set(false);
    EXPECT_EQ(bus_read8(0x800F0000), 0u) << "the BIOS's reads come before the game clears its memory";
    game_started_set(true);
    bus_write8(0x800F0000, 4);   // the game's default
    EXPECT_EQ(bus_decode_read8(0x800F0000), 4u) << "a host read hands nothing over";
    ++debug_access_depth;
    EXPECT_EQ(bus_read8(0x800F0000), 4u) << "nor does the debugger's";
    --debug_access_depth;

    // The first real guest load replaces the game's default 4 with the saved 7, and it matches by
    // physical address, since this is the uncached view of the same byte.
    EXPECT_EQ(bus_read8(0xA00F0000), 7u);
    EXPECT_EQ(bus_read16(0x800F0002), 0x1234u) << "each field is handed over on its own first load";
    EXPECT_EQ(guest_read_watch, nullptr) << "nothing left to hand over (lang has no saved value)";
    EXPECT_TRUE(load_fast_path_allowed(0xF0000));

    // The player changes speed in the game: the game reads its own value back, not a pinned one.
    bus_write8(0x800F0000, 2);
    EXPECT_EQ(bus_read8(0x800F0000), 2u);
    game_options_persist_write();
    EXPECT_EQ(read_text_file(file), std::string(kHeader) + "speed=2\nvolume=4660\nlang=0\n");

    // Set back to what the field held when it was armed, it is still the player's choice.
    bus_write8(0x800F0000, 0);
    game_options_persist_write();
    EXPECT_EQ(read_text_file(file), std::string(kHeader) + "speed=0\nvolume=4660\nlang=0\n");
}

TEST_F(GameOptionsPersistTest, AWordLoadOverTwoFieldsHandsOverBoth) {
    game_started_set(true);
    arm("speed=9\nvolume=513\n");
    // Both fields are filled in before the word is assembled: 9 in byte 0, the unarmed byte 1
    // still 0, and 513 (0x0201) in bytes 2 and 3.
    EXPECT_EQ(bus_read32(0x800F0000), 0x02010009u);
    EXPECT_EQ(guest_read_watch, nullptr);
    // A saved value whose field the game never read survives a run that never touched it.
    arm("speed=9\n");
    // Reading a field without a saved value returns RAM as it is and does not release the watch,
    // which stays until the last saved value is handed over or the state is reset.
    EXPECT_EQ(bus_read8(0x800F0004), 0u);
    ASSERT_NE(guest_read_watch, nullptr) << "lang was read, speed still waits";
    game_options_persist_reset();
    EXPECT_EQ(guest_read_watch, nullptr);
}

}  // namespace
