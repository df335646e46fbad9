/*
 * Checks how xlate_string_hook replaces strings that a guest call passes in registers 4 to 7. A
 * HookFixture loads a small TOML table, puts bytes in guest RAM and calls the hook; the tests then
 * read back the registers, the area below the stack, the hit and call counters and the captured
 * strings. The tables and counters belong to the whole process, so building a second fixture loads
 * its tables over those of the first.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/core/cpu_context.h"
#include "runtime/translate/xlate_hook.h"
#include "runtime/translate/xlate_tables.h"
#include "xlate_testlib.h"

namespace {

constexpr uint32_t SP = 0x801FFF04;                      // not 8-aligned: the area is below sp & ~7
constexpr uint32_t SCRATCH = 0x801FFF00 - 2304;          // 0x801FF600
constexpr uint32_t STR = 0x80100010;
constexpr uint32_t STR2 = 0x80100400;

// Eight two-byte characters, 16 bytes, with no terminator: place() adds that, and the table key
// covers the text bytes alone.
const std::vector<uint8_t> hiragana8 = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6,
                                        0x82, 0xA8, 0x82, 0xA9, 0x82, 0xAB, 0x82, 0xAD};
// Full-width Shift-JIS, high byte first, plus the single 0x00 that ends it: 6 * 2 + 1 = 13 bytes.
const std::vector<uint8_t> hello = {0x82, 0x67, 0x82, 0x85, 0x82, 0x8C, 0x82, 0x8C,
                                    0x82, 0x8F, 0x81, 0x49, 0x00};

// A table entry; text is written into a TOML basic string as it is (escapes allowed).
std::string entry(const std::vector<uint8_t>& source, const std::string& text, const std::string& extra = "") {
    // An escape has to reach the TOML parser intact, so callers double the backslash in their C++
    // literals.
    return "[[entry]]\nsrc_hex = \"" + hex_of(source) + "\"\nen = \"" + text + "\"\n" + extra;
}

// The table file has to be written before the load. Register 29 is set because the hook derives
// its output area from it; the other registers start at zero, so a test fills in just those it
// wants looked at.
struct HookFixture {
    XlateFolder folder;
    CpuContext cpu{};
    explicit HookFixture(const std::string& tables) {
        xlate_test_begin();
        folder.write("t.toml", tables);
        xlate_test_load(folder, "en");
        cpu.gpr[29] = SP;
    }
    // A string in RAM after a 0x00 byte, its terminator appended.
    void place(uint32_t at, std::vector<uint8_t> bytes, std::vector<uint8_t> term = {0x00}) {
        // The leading 0x00 makes the bytes look like the start of a text: capture refuses a string
        // that follows an ordinary byte. It goes to at - 1, so the text itself begins exactly at
        // the address asked for.
        bytes.insert(bytes.begin(), 0x00);
        bytes.insert(bytes.end(), term.begin(), term.end());
        put_bytes(at - 1, bytes);
    }
    // Registers 6 and 7 keep what the test put there. The hook writes its replacements into the
    // same cpu, so a repeated call has to pass the source address again.
    void call(uint32_t a0, uint32_t a1 = 0, uint32_t pc = 0x80040000) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        xlate_string_hook(&cpu, pc);
    }
};

}  // namespace

TEST(XlateHook, TranslatesAnArgumentIntoTheAreaBelowTheStack) {
    HookFixture f(entry(hiragana8, "Hello!"));
    f.place(STR, hiragana8);
    f.call(STR);
    EXPECT_EQ(f.cpu.gpr[4], SCRATCH);
    EXPECT_EQ(get_bytes(SCRATCH, hello.size()), hello);
    EXPECT_EQ(get_bytes(STR, 16), hiragana8) << "the game's own string stays";
    EXPECT_EQ(xlate_hook_hits(), 1u);
    EXPECT_EQ(xlate_hook_calls(), 1u);

    // Pairs low byte first under PSX_XLATE_LE=1.
    HookFixture le(entry(hiragana8, "Hello!"));
    // Set after the tables are loaded, so the test holds only if the byte order is looked up later
    // than the load. It is cleared again after the call to keep it from other tests.
    setenv("PSX_XLATE_LE", "1", 1);
    le.place(STR, hiragana8);
    le.call(STR);
    unsetenv("PSX_XLATE_LE");
    std::vector<uint8_t> swapped = hello;
    // The bound stops before the odd thirteenth byte, so the 0x00 terminator stays in place while
    // the six pairs swap.
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(get_bytes(SCRATCH, swapped.size()), swapped);
}

// Every string in the cases has an entry in the tables, so that the hook's own checks are what is
// tested and not a failed lookup. The limits pinned here: two ASCII characters are too few and
// three are enough, 511 bytes are accepted and 512 are not.
TEST(XlateHook, StringsTheHookLeavesAlone) {
    std::vector<uint8_t> a511(511, 'A'), a512(512, 'A'), b511(511, 'B');
    b511[100] = 0xFF;   // a lone 0xFF is an ordinary byte
    const std::string tables = entry({0x82, 0xA0}, "one") + entry({'A', 'B'}, "two") + entry({'A', 'B', 'C'}, "three") +
                               entry(a511, "long") + entry(a512, "x") +
                               entry(b511, "lone ff") + entry({0x82, 0xA0, 0x01, 0x82, 0xA2}, "ctl") +
                               entry({0x82, 0xA0, 0x0A, 0x10, 0x82, 0xA2}, "lf");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> term;
        uint32_t sp;
        bool translated;
    };
    const Case cases[] = {
        {"one double-byte character", {0x82, 0xA0}, {0}, SP, false},
        {"two ASCII characters", {'A', 'B'}, {0}, SP, false},
        {"three ASCII characters", {'A', 'B', 'C'}, {0}, SP, true},
        {"511 bytes", a511, {0}, SP, true},
        {"512 bytes", a512, {0}, SP, false},
        {"lone 0xFF inside", b511, {0}, SP, true},
        {"control byte outside a pair", {0x82, 0xA0, 0x01, 0x82, 0xA2}, {0}, SP, false},
        {"control byte in a 0xFF 0xFF message", {0x82, 0xA0, 0x01, 0x82, 0xA2}, {0xFF, 0xFF}, SP, true},
        {"line feed and 0x10 are text", {0x82, 0xA0, 0x0A, 0x10, 0x82, 0xA2}, {0}, SP, true},
        {"stack pointer below 0x80001000", {'A', 'B', 'C'}, {0}, 0x80000FF8, false},
        {"stack pointer in KUSEG", {'A', 'B', 'C'}, {0}, 0x001FFF00, false},
    };
    for (const Case& c : cases) {
        HookFixture f(tables);
        f.cpu.gpr[29] = c.sp;
        f.place(STR, c.bytes, c.term);
        // Read after place() and before the call, so a later difference can come from the hook
        // alone.
        const std::vector<uint8_t> below = get_bytes((c.sp & ~7u) - 2304, 16);
        f.call(STR);
        EXPECT_EQ(f.cpu.gpr[4], c.translated ? (c.sp & ~7u) - 2304 : STR) << c.name;
        if (!c.translated) {
            EXPECT_EQ(get_bytes((c.sp & ~7u) - 2304, 16), below) << c.name << ": nothing written";
        }
    }
}

TEST(XlateHook, RegistersSkippedByTheirFirstByteOrAddress) {
    HookFixture f(entry(hiragana8, "Hello!"));
    f.place(STR, hiragana8);
    const uint32_t cases[] = {
        0x1F800000,   // scratchpad
        0xBFC00000,   // ROM
        0x80800000,   // past 8 MB
        STR - 1,      // points at the 0x00 before the string
    };
    for (uint32_t a : cases) {
        f.call(a);
        EXPECT_EQ(f.cpu.gpr[4], a) << std::hex << a;
    }
    EXPECT_EQ(xlate_hook_hits(), 0u);
    // 0x80100010 becomes 0x00100010, the same RAM without its segment bits. The result is still
    // SCRATCH, because the output address comes from sp and not from the source address.
    f.call(STR & 0x1FFFFFFF);   // any segment of RAM
    EXPECT_EQ(f.cpu.gpr[4], SCRATCH);
}

TEST(XlateHook, ARegisterIntoTheWrittenAreaIsIgnored) {
    // The second entry's source is exactly the first entry's output, so if the hook took its own
    // area as input, the text would turn into Bye.
    HookFixture f(entry(hiragana8, "Hello!") + entry({0x82, 0x67, 0x82, 0x85, 0x82, 0x8C, 0x82, 0x8C, 0x82, 0x8F, 0x81, 0x49}, "Bye"));
    f.place(STR, hiragana8);
    f.call(STR);
    ASSERT_EQ(f.cpu.gpr[4], SCRATCH);
    f.call(SCRATCH);
    EXPECT_EQ(f.cpu.gpr[4], SCRATCH);
    EXPECT_EQ(get_bytes(SCRATCH, hello.size()), hello) << "not translated again";
    // An address two bytes into the written text, not at its start, has to be ignored as well.
    f.call(SCRATCH + 2);
    EXPECT_EQ(get_bytes(SCRATCH, hello.size()), hello);
    EXPECT_EQ(xlate_hook_hits(), 1u);
}

TEST(XlateHook, LineFeedsPerTerminator) {
    struct Case { const char* name; std::vector<uint8_t> term; const char* extra; std::vector<uint8_t> expect; };
    // The source's terminator is kept unless the entry names one, and it decides what a line feed
    // becomes: 0xFE 0xFF in a text ending in 0xFF 0xFF, nothing in one ending in 0x00. A, line
    // feed, B therefore takes 8 bytes in the first case and 5 in the second.
    const Case cases[] = {
        {"0xFF 0xFF source", {0xFF, 0xFF}, "", {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {"0x00 source", {0x00}, "", {0x82, 0x60, 0x82, 0x61, 0x00}},
        {"entry asks for 0xFF 0xFF", {0x00}, "term = \"ffff\"\n", {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {"entry asks for none", {0xFF, 0xFF}, "term = \"none\"\n", {0x82, 0x60, 0x82, 0x61, 0x00}},
    };
    for (const Case& c : cases) {
        HookFixture f(entry(hiragana8, "A\\nB", c.extra) + entry({0x82, 0xA0, 0x82, 0xA2}, "\\r\\f"));
        f.place(STR, hiragana8, c.term);
        f.call(STR);
        EXPECT_EQ(f.cpu.gpr[4], SCRATCH) << c.name;
        EXPECT_EQ(get_bytes(SCRATCH, c.expect.size()), c.expect) << c.name;
    }
    // Unlike the line feed, carriage return and form feed are written even though this text ends
    // in 0x00.
    HookFixture f(entry({0x82, 0xA0, 0x82, 0xA2}, "\\r\\f"));
    f.place(STR, {0x82, 0xA0, 0x82, 0xA2});
    f.call(STR);
    EXPECT_EQ(get_bytes(SCRATCH, 5), (std::vector<uint8_t>{0x10, 0xFC, 0x30, 0xFC, 0x00})) << "box and page codes";
}

TEST(XlateHook, TwoArgumentsOfOneCallKeepTheirOwnTexts) {
    const std::vector<uint8_t> katakana = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45};
    HookFixture f(entry(hiragana8, "Hello!") + entry(katakana, "Abc"));
    f.place(STR, hiragana8);
    f.place(STR2, katakana);
    // Replaced registers get slots 516 bytes apart, in register order. Register 5 holds no RAM
    // address and uses up no slot, so register 6 gets slot 1 at 0x801FF804. Register 7 repeats the
    // string of register 4 and still gets its own copy, in slot 2.
    f.cpu.gpr[6] = STR2;
    f.cpu.gpr[7] = STR;
    f.call(STR, 0x12345678);
    EXPECT_EQ(f.cpu.gpr[4], SCRATCH);
    EXPECT_EQ(f.cpu.gpr[5], 0x12345678u);
    EXPECT_EQ(f.cpu.gpr[6], SCRATCH + 516);
    EXPECT_EQ(f.cpu.gpr[7], SCRATCH + 2 * 516);
    EXPECT_EQ(get_bytes(SCRATCH, hello.size()), hello);
    EXPECT_EQ(get_bytes(SCRATCH + 516, 7), (std::vector<uint8_t>{0x82, 0x60, 0x82, 0x82, 0x82, 0x83, 0x00}));
    EXPECT_EQ(get_bytes(SCRATCH + 2 * 516, hello.size()), hello);
    // Hits count replaced registers, not calls, so this single call adds 3.
    EXPECT_EQ(xlate_hook_hits(), 3u);
}

TEST(XlateHook, CaptureRecordsJapaneseStrings) {
    // Three kana pairs and one kanji. No entry matches it, so its register stays as it is and the
    // string is just recorded.
    const std::vector<uint8_t> kana = {0x83, 0x41, 0x83, 0x43, 0x82, 0xA0, 0x88, 0x9F};
    HookFixture f(entry(hiragana8, "Hello!"));
    xlate_capture.store(true);
    f.place(STR, kana);
    f.place(STR2, hiragana8, {0xFF, 0xFF});
    // Has to follow place(), which puts a 0x00 at STR2 - 1 and would overwrite the second 0xFF.
    put_bytes(STR2 - 2, {0xFF, 0xFF});   // after a 0xFF 0xFF message end
    f.cpu.gpr[31] = 0x80041234;
    f.call(STR, STR2, 0x80045000);
    // The same text adds to its existing record instead of making a new one, and the record takes
    // over the newer pc value, 0x80046000.
    f.call(STR, 0, 0x80046000);

    auto& map = xlate_tables.captured;
    ASSERT_EQ(map.size(), 2u);
    const CapturedString& c = map.at(xlate_key(kana.data(), kana.size()));
    EXPECT_EQ(c.count, 2u);
    EXPECT_EQ(c.pc, 0x80046000u);
    EXPECT_EQ(c.ra, 0x80041234u);
    EXPECT_EQ(c.addr, STR);
    EXPECT_EQ(c.len, 8u);
    EXPECT_EQ(c.copied, 8u);
    // A 0x00 end is recorded as 1, the 0xFF 0xFF end checked below as 2.
    EXPECT_EQ(c.term, 1u);
    EXPECT_EQ(c.xl, 0);
    const CapturedString& h = map.at(xlate_key(hiragana8.data(), hiragana8.size()));
    EXPECT_EQ(h.term, 2u);
    EXPECT_EQ(h.xl, 1);

    // Not captured: a string in the middle of other text, ASCII, too few kana, a single 0xFF before.
    const std::vector<std::vector<uint8_t>> rejects = {
        {'A', 'B', 'C', 'D', 'E'},
        {0x88, 0x9F, 0x88, 0xA0, 0x88, 0xA1, 0x83, 0x41},
        {0x82, 0xA0, 0x82, 0xA2, 'A', 'B', 'C', 'D', 'E'},
    };
    for (const auto& r : rejects) {
        f.place(0x80120000, r);
        f.call(0x80120000);
    }
    // Four katakana would qualify by their content; the 0x41 just before them is what rules them
    // out.
    put_bytes(0x80130000, {0x41, 0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x00});
    f.call(0x80130001);
    put_bytes(0x80130100, {0x41, 0xFF, 0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x00});
    f.call(0x80130102);
    EXPECT_EQ(map.size(), 2u);
}

TEST(XlateHook, CaptureKeepsAtMost60000Strings) {
    // With no entries translation stays off, so capture alone has to make the hook read the
    // strings.
    HookFixture f("");
    xlate_capture.store(true);
    const uint8_t trails[] = {0x40, 0x41, 0x42};
    auto text = [&](uint32_t i) {
        // The index is split into digits of base 63 and 120, so no two strings are equal. For i =
        // 60000 the digits are 24, 112 and 7, which give the trail bytes 0x58, 0xF0 and 0x47.
        const uint8_t t1 = uint8_t(0x40 + i % 63), t2 = uint8_t(0x80 + (i / 63) % 120), t3 = uint8_t(0x40 + i / (63 * 120));
        return std::vector<uint8_t>{0x83, t1, 0x83, t2, 0x83, t3, 0x83, trails[0]};
    };
    for (uint32_t i = 0; i < 60001; ++i) {
        // One address can serve for all the strings, since records are keyed by the bytes and not
        // by where they lie.
        f.place(STR, text(i));
        f.call(STR);
    }
    EXPECT_EQ(xlate_tables.captured.size(), 60000u);
    const std::vector<uint8_t> last = text(60000), first = text(0);
    EXPECT_EQ(xlate_tables.captured.count(xlate_key(last.data(), last.size())), 0u);
    // A full map takes no new string but still finds the old ones, so the first text goes from 1
    // to 2.
    f.place(STR, first);
    f.call(STR);
    EXPECT_EQ(xlate_tables.captured.at(xlate_key(first.data(), first.size())).count, 2u) << "known strings still count";
}

TEST(XlateHook, OffCostsNothingAndCountsNothing) {
    HookFixture f("");
    // An empty table turns translation off, and this test does not switch capture on, so the hook
    // leaves even its call counter alone.
    EXPECT_FALSE(xlate_apply.load());
    f.place(STR, hiragana8);
    f.call(STR);
    EXPECT_EQ(xlate_hook_calls(), 0u);
    EXPECT_EQ(f.cpu.gpr[4], STR);
}
