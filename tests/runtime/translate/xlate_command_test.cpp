#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/cpu_context.h"
#include "runtime/translate/xlate_command.h"
#include "runtime/translate/xlate_hook.h"
#include "runtime/translate/xlate_passes.h"
#include "runtime/translate/xlate_tables.h"
#include "xlate_testlib.h"

namespace {

constexpr uint32_t LABEL = 0x80012000;

std::string run(const char* sub, size_t cap = 1 << 20) {
    std::vector<char> out(cap);
    xlate_command(sub, out.data(), int32_t(cap));
    return out.data();
}

// Three captured strings, one of them translated, and a label.
void setup(XlateFolder& folder, const std::string& label_text = "OK") {
    xlate_test_begin();
    folder.write("t.toml", "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"Abcd\"\n"
                           "[[glyph_label]]\naddr = " + std::to_string(LABEL) + "\nsrc_hex = \"89BD\"\nen = \"" +
                               label_text + "\"\nwidth = 4\n");
    xlate_test_load(folder, "en");
    xlate_capture.store(true);
    CpuContext cpu{};
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[31] = 0x80041234;
    put_bytes(0x80100000, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x00});
    put_bytes(0x80100100, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0xFF, 0xFF});
    cpu.gpr[4] = 0x80100000;
    cpu.gpr[5] = 0x80100100;
    xlate_string_hook(&cpu, 0x80045000);
}

}  // namespace

TEST(XlateCommand, StatsInOrder) {
    XlateFolder folder;
    setup(folder);
    put_bytes(LABEL, {0x89, 0xBD});
    xlate_glyph_pass();
    EXPECT_EQ(run("stats"),
              "{\"lang\":\"en\",\"apply\":true,\"capture\":true,\"table_entries\":1,\"distinct_captured\":2,"
              "\"calls\":1,\"hits\":1,\"glyph_labels\":1,\"glyph_patched\":1,\"glyph_pending\":0,\"vram_patches\":0,"
              "\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}");
    EXPECT_EQ(run(nullptr), run("stats"));
}

TEST(XlateCommand, CapturedListsAndTodo) {
    XlateFolder folder;
    setup(folder);
    const std::string kata = "{\"hash\":\"" + [] {
        const uint8_t b[] = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47};
        char h[17];
        std::snprintf(h, sizeof h, "%016llx", (unsigned long long)xlate_key(b, 8));
        return std::string(h);
    }() + "\",\"addr\":\"80100000\",\"pc\":\"80045000\",\"ra\":\"80041234\",\"len\":8,\"count\":1,\"term\":\"nul\","
          "\"xl\":true,\"hex\":\"8341834383458347\"}";
    const std::string all = run("words");
    EXPECT_NE(all.find(kata), std::string::npos) << all;
    EXPECT_NE(all.find("\"term\":\"ffff\",\"xl\":false,\"hex\":\"82a082a282a482a6\"}"), std::string::npos) << all;
    EXPECT_EQ(all.front(), '[');
    EXPECT_EQ(all.back(), ']');
    const std::string todo = run("todo");
    EXPECT_EQ(todo.find(kata), std::string::npos);
    EXPECT_EQ(todo.find("\"xl\":true"), std::string::npos);
    EXPECT_NE(todo.find("82a082a282a482a6"), std::string::npos);

    // A 300-byte buffer has no room for a record.
    char small[300];
    const int32_t n = xlate_command("words", small, sizeof small);
    EXPECT_STREQ(small, "[]");
    EXPECT_EQ(n, 2);
}

TEST(XlateCommand, GlyphListEscapesItsTexts) {
    XlateFolder folder;
    setup(folder, "say \\\"hi\\\"\\\\\\t");
    EXPECT_EQ(run("glyph"), "[{\"addr\":\"80012000\",\"width\":4,\"patched\":false,\"en\":\"say \\\"hi\\\"\\\\\\u0009\"}]");

    xlate_test_begin();
    setenv("PSX_LANG", "e\"s", 1);
    xlate_test_load(folder, "en");
    unsetenv("PSX_LANG");
    EXPECT_EQ(run("stats").substr(0, 17), "{\"lang\":\"e\\\"s\",\"a");
}

TEST(XlateCommand, ReloadReappliesAndBoundsHold) {
    XlateFolder folder;
    setup(folder);
    put_bytes(LABEL, {0x89, 0xBD});
    xlate_glyph_pass();
    put_bytes(LABEL, {0x89, 0xBD, 0x00, 0x00});   // the game loads the text again
    EXPECT_EQ(run("reload"), "{\"reloaded\":true,\"entries\":1}");
    EXPECT_EQ(xlate_tables.labels[0].patched, 0);
    EXPECT_EQ(xlate_tables.captured.size(), 2u) << "captures stay";
    xlate_glyph_pass();
    EXPECT_EQ(get_bytes(LABEL, 4), (std::vector<uint8_t>{0x6E, 0x82, 0x6A, 0x82}));

    // Cut output: never more than cap bytes, and the return counts what the pieces needed.
    char tiny[8];
    std::memset(tiny, 'x', sizeof tiny);
    const int32_t n = xlate_command("stats", tiny, sizeof tiny);
    EXPECT_EQ(std::strlen(tiny), 7u);
    EXPECT_EQ(size_t(n), run("stats").size());
    EXPECT_EQ(xlate_command("stats", nullptr, 100), 0);
    EXPECT_EQ(xlate_command("stats", tiny, 0), 0);
}
