// Text building for the diagnostic files: bounded appends, escapes and guest peeks.
#include "runtime/trace/report_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/core/memory_map.h"

namespace {

TEST(ReportText, PieceThatDoesNotFitIsDroppedWholeAndLaterPiecesStillTry) {
    char buf[16];
    ReportText t;
    report_text_init(t, buf, sizeof buf);
    EXPECT_TRUE(report_append(t, "%s", "0123456789"));
    EXPECT_FALSE(report_append(t, "%s", "abcdefgh"));   // would need 19 bytes with the terminator
    EXPECT_STREQ(buf, "0123456789");
    EXPECT_TRUE(report_append(t, "%s", "abcde"));        // exactly fills: 15 bytes and the terminator
    EXPECT_STREQ(buf, "0123456789abcde");
    EXPECT_EQ(report_free(t), 0u);
}

TEST(ReportText, EscapesQuotesAndBackslashesAndHandlesControlCharacters) {
    struct Case {
        const char* in;
        size_t max;
        ControlChars control;
        unsigned below;
        const char* out;
    };
    static const Case cases[] = {
        {"say \"hi\"\nnow", 382, ControlChars::Drop, 32, "say \\\"hi\\\"now"},
        {"a\\b\tc", 382, ControlChars::Space, 32, "a\\\\b c"},
        {"x y", 382, ControlChars::Space, 33, "x y"},          // below 33: the blank becomes a blank
        {"ab\"cd", 3, ControlChars::Drop, 32, "ab"},           // never half an escape
        {nullptr, 10, ControlChars::Drop, 32, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        json_escape(out, sizeof out, c.in, c.max, c.control, c.below);
        EXPECT_STREQ(out, c.out) << (c.in ? c.in : "(null)");
    }
}

TEST(ReportText, PeeksReadRamScratchpadAndFollowAJalBeforeRa) {
    memory_map_reset();
    std::memset(guest_ram, 0, 0x1000);
    // jal 0x80000200 at 0x80000100; ra = 0x80000108 points after its delay slot.
    mem_write_le32(guest_ram + 0x100, 0x0C000000 | (0x200 >> 2));
    guest_ram[0x200] = 0xAB;
    guest_scratchpad[0x3FF] = 0xCD;
    char buf[4096];
    ReportText t;
    report_text_init(t, buf, sizeof buf);
    ram_peeks_append(t, 0x80000108, 0x00000006);
    const std::string text(buf);
    EXPECT_NE(text.find("\"ra\":{\"addr\":\"0x800000E8\",\"len\":64,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"s0\":{\"addr\":\"0x00000004\",\"len\":48,"), std::string::npos) << "s0 below 16: no offset";
    EXPECT_NE(text.find("\"jal_target\":{\"addr\":\"0x80000200\",\"len\":64,\"hex\":\"ab00"), std::string::npos) << text;
    EXPECT_NE(text.find("\"overlay_80165000\":{\"addr\":\"0x80165000\",\"len\":64,"), std::string::npos);

    struct Peek {
        uint32_t addr, len;
        const char* expect;
    };
    static const Peek peeks[] = {
        {0x1F8003FF, 4, "{\"addr\":\"0x1F8003FF\",\"len\":1,\"hex\":\"cd\"}"},   // clipped at the scratchpad's end
        {0x801FFFFE, 8, "{\"addr\":\"0x801FFFFE\",\"len\":2,\"hex\":\"0000\"}"}, // clipped at the RAM size
        {0x1F801070, 4, "{\"addr\":\"0x1F801070\",\"len\":0,\"hex\":\"\"}"},     // I/O: nothing read
    };
    for (const Peek& p : peeks) {
        report_text_init(t, buf, sizeof buf);
        ram_peek_append(t, p.addr, p.len);
        EXPECT_STREQ(buf, p.expect);
    }
    memory_map_reset();
}

}  // namespace
