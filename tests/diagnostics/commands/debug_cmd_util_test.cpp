// The cut JSON escaping the debug commands use for free texts (render-pass abort details,
// memory-card paths): escapes are whole or absent, and the text never passes its limit.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/commands/debug_cmd_util.h"

namespace {

TEST(DebugCmdUtil, EscapesAreWholeAndTheTextStaysWithinItsLimit) {
    struct Case {
        std::string text;
        size_t limit;
        std::string expect;
    };
    const Case cases[] = {
        {"a\"b\\c\td", 1152, "a\\\"b\\\\c\\u0009d"},        // quote, backslash, tab
        {"x\x1Fy\x7Fz", 64, "x\\u001Fy\x7Fz"},              // only bytes below 32 become \u00XX
        {"\xC3\xA9t\xC3\xA9", 64, "\xC3\xA9t\xC3\xA9"},     // UTF-8 passes through
        {std::string(2000, 'a'), 1152, std::string(1152, 'a')},
        {std::string(1150, 'a') + "\"", 1152, std::string(1150, 'a') + "\\\""},   // ends exactly at the limit
        {std::string(1151, 'a') + "\"b", 1152, std::string(1151, 'a')},          // no half escape
        {std::string(1020, 'a') + "\x01", 1023, std::string(1020, 'a')},         // a 6-byte escape would pass 1023
        {std::string(1017, 'a') + "\x01z", 1023, std::string(1017, 'a') + "\\u0001"},
        {"", 1023, ""},
    };
    for (const Case& c : cases) {
        const std::string out = json_escape_cut(c.text.c_str(), c.limit);
        EXPECT_EQ(out, c.expect) << c.text.substr(0, 12) << " (" << c.text.size() << " bytes)";
        EXPECT_LE(out.size(), c.limit);
    }
}

}  // namespace
