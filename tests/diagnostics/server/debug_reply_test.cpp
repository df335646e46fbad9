/*
 * Checks the text layer of the debug commands: reading fields, numbers and the command name out of
 * a request line, and collecting a handler's lines into the one global reply. The request tests
 * run tables of lines through a caller-supplied output buffer and share no state. The reply tests
 * share the global buffer, so a fixture ends and releases it around each of them. Lines count
 * between reply_begin and reply_end; the collected text stays readable after the end, until the
 * next reply_begin empties it.
 */
#include "diagnostics/server/debug_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DebugRequest, FieldsAreReadByTheirQuotedName) {
    struct Case {
        const char* line;
        const char* name;
        const char* expect;   // null: absent
    };
    // The rows pin a text scan, not a JSON parse. In the row with two "cmd" strings the scan lands
    // on the value of note, and the bare value after it stops at once at the comma, hence the
    // empty result.
    static const Case cases[] = {
        {"{\"addr\":123}", "addr", "0x7B"},                  // bare decimal becomes hexadecimal text
        {"{\"addr\":\"123\"}", "addr", "123"},               // quoted: verbatim
        {"{\"addr\": -5}", "addr", "-5"},
        {"{\"addr\":2147483648}", "addr", "0x80000000"},
        {"{\"a\":\"x\\\"y\"}", "a", "x\\"},                  // ends at the quote, keeps the backslash
        {"{\"a\":[1,2]}", "a", "[1"},                        // bare values stop at a comma
        {"{\"a\":\ttab}", "a", "\ttab"},                     // tabs are copied
        {"{\"a\":\"\"}", "a", ""},
        {"{\"a\":}", "a", ""},
        {"{\"b\":1}", "a", nullptr},
        {"{\"note\":\"cmd\",\"cmd\":\"x\"}", "cmd", ""},  // the first quoted occurrence counts
        {"{\"x\":1 , \"a\" :: 7}", "a", "0x7"},
    };
    for (const Case& c : cases) {
        char out[64];
        const char* got = json_get_field(c.line, c.name, out, sizeof out);
        if (!c.expect) {
            EXPECT_EQ(got, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(got, nullptr) << c.line;
        EXPECT_STREQ(got, c.expect) << c.line;
    }
    // Four bytes hold three characters and the terminator, so a value that is too long is cut, not
    // refused.
    char small[4];
    EXPECT_STREQ(json_get_field("{\"a\":\"abcdef\"}", "a", small, sizeof small), "abc");
}

TEST(DebugRequest, IdsAndIntegersUseAutomaticBase) {
    struct Case {
        const char* line;
        int expect;
    };
    static const Case cases[] = {
        {"{\"cmd\":\"x\",\"id\":7}", 7},        {"{\"id\":0x10}", 16},    {"{\"id\":010}", 8},
        {"{\"id\":\"abc\"}", 0},                {"{\"id\":\"12\"}", 12},  {"{\"id\": : -3}", -3},
        {"{\"cmd\":\"x\"}", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(request_id(c.line), c.expect) << c.line;
    // The default stands in both for a field without a number and for a missing field.
    EXPECT_EQ(json_get_int("{\"n\":\"zz\"}", "n", 42), 42);
    EXPECT_EQ(json_get_int("{}", "n", 42), 42);
    EXPECT_EQ(json_get_int("{\"n\":\"0x20\"}", "n", 42), 32);
}

TEST(DebugRequest, CommandNameIsTheCmdFieldOrTheTrimmedLine) {
    struct Case {
        const char* line;
        const char* expect;
    };
    static const Case cases[] = {
        {"{\"cmd\":\"frame\",\"id\":1}", "frame"},
        {"frame", "frame"},
        {"frame   ", "frame"},
        {"frame \r", "frame"},
        {"ping", "ping"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char name[64];
        EXPECT_STREQ(request_command_name(c.line, name), c.expect) << c.line;
    }
    // The name buffer of 64 bytes leaves room for 63 of the 100 characters.
    const std::string long_line(100, 'a');
    char name[64];
    EXPECT_EQ(std::string(request_command_name(long_line.c_str(), name)), std::string(63, 'a'));
}

struct ReplyTest : ::testing::Test {
    // Other tests of this binary leave their last reply in the one global buffer.
    void SetUp() override {
        reply_end();
        reply_release();
    }
    // Both tests finish with a reply still open after their last reply_begin, so it is ended here
    // before the release.
    void TearDown() override {
        reply_end();
        reply_release();
    }
};

TEST_F(ReplyTest, LinesAreAcceptedOnlyWhileARequestRuns) {
    reply_printf("{\"id\":%d}", 1);   // before any request
    EXPECT_EQ(reply_length(), 0u);
    reply_begin();
    reply_printf("{\"id\":%d,\"ok\":true}", 5);
    reply_append("second");
    reply_end();
    reply_append("late");
    EXPECT_EQ(std::string(reply_data(), reply_length()), "{\"id\":5,\"ok\":true}\nsecond\n");
    reply_begin();
    EXPECT_EQ(reply_length(), 0u);
}

TEST_F(ReplyTest, LongLinesGoThroughTheHeapAndTheReplyStopsAt64MiB) {
    reply_begin();
    const std::string big(70000, 'x');
    reply_printf("%s", big.c_str());
    ASSERT_EQ(reply_length(), 70001u);
    EXPECT_EQ(std::string(reply_data(), reply_length()), big + "\n");

    reply_begin();
    const std::string mib(1u << 20, 'y');
    // A line takes 1,048,577 bytes with its line feed: 64 of them would need 67,108,928, which is
    // 64 more than 64 MiB.
    for (int i = 0; i < 70; ++i) reply_append(mib.c_str());
    // 63 lines of 1 MiB + "\n" fit below 64 MiB with the terminator; the others are dropped.
    EXPECT_EQ(reply_length(), 63u * ((1u << 20) + 1));
    reply_append("small");   // a later line that fits is still taken
    // "small" and its line feed add the 6 bytes.
    EXPECT_EQ(reply_length(), 63u * ((1u << 20) + 1) + 6);
}

}  // namespace
