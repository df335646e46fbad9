/*
 * Feeds tables of texts to the version parser, the version comparison, the strict integer parser
 * and the requirement matcher, and checks what comes back. Parsing carries the rest: a version
 * that does not parse is still compared, but as plain text, and it fails a caret requirement. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "mods/canonical_integer.h"
#include "mods/mod_version.h"

using namespace TanveliskV4;

// The three numbers are required, leading zeros are accepted, and one trailing '.' or '-' is
// dropped: 1.2.3. is 1.2.3, while 1.2.3.. is refused. The major number must fit in a signed 64-bit
// integer, although its field is unsigned: 9223372036854775807 passes and the next value does not.
TEST(ModVersion, ParsesTheGrammar) {
    struct Case { const char* text; bool valid; uint64_t major, minor, patch; const char* pre; };
    static const Case cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"0.10.0-beta.2", true, 0, 10, 0, "beta.2"},
        {"01.2.3", true, 1, 2, 3, ""},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3.", true, 1, 2, 3, ""},
        {"1.2.3-a-b.c", true, 1, 2, 3, "a-b.c"},
        {"9223372036854775807.0.0", true, 9223372036854775807ull, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3..", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1.2.3+b", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"1.2.", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"12345678901234567890.0.0", false, 0, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"1.2. 3", false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const SemanticVersion v = parse_semantic_version(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // The numbers of a refused row are placeholders and are not checked, and a text refused by
        // mistake is reported once, by the line above.
        if (!c.valid || !v.valid) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.pre) << c.text;
    }
}

// Numbers are compared as numbers and a prerelease sorts before its release. Two prereleases are
// compared byte by byte, so rc.10 comes before rc.9, because '1' is less than '9'.
TEST(ModVersion, ComparesVersionsAndFallsBackToText) {
    struct Case { const char* a; const char* b; int sign; };
    static const Case cases[] = {
        {"2.0.0", "1.99.99", 1},
        {"1.0.0", "1.0.0", 0},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-beta", -1},
        {"1.0.0-rc.10", "1.0.0-rc.9", -1},
        {"1.0", "1.0.0", -1},          // 1.0 does not parse: compared as texts
        {"1.10", "1.9", -1},           // texts
        {"01.0.0", "1.0.0", 0},
        {"1.2.3.", "1.2.3", 0},
        {"1.10.0", "1.2.0", 1},
        {"1.0.0-\xff", "1.0.0-a", 1},  // prerelease bytes compare unsigned
        {"", "1.0.0", -1},
    };
    for (const Case& c : cases) {
        const int r = mod_version_compare(c.a, c.b);
        // Only the sign of the result counts: a return of 5 becomes 1 - 0 = 1 and a return of -5
        // becomes 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        // The swapped call must give the opposite sign; a tie stays 0 both ways.
        const int back = mod_version_compare(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(ModVersion, CanonicalIntegers) {
    struct Case { std::string text; bool ok; int64_t value; };
    const Case cases[] = {
        {"42", true, 42},
        {"-7", true, -7},
        {"0", true, 0},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"+7", false, 0},
        {"007", false, 0},
        {"-0", false, 0},
        {"", false, 0},
        {" 7", false, 0},
        {"7 ", false, 0},
        {"7x", false, 0},
        {"-", false, 0},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // 12345 is no row's value, so finding it afterwards shows that a refused text leaves the
        // caller's variable untouched.
        int64_t v = 12345;
        EXPECT_EQ(parse_canonical_integer(c.text, v), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(v, c.ok ? c.value : 12345) << "'" << c.text << "'";
    }
}

TEST(ModVersion, RequirementMatching) {
    struct Case { const char* version; const char* requirement; bool ok; };
    static const Case cases[] = {
        {"", "", true},                    // empty requirement: always, even an empty version
        {"", "*", true},
        {"junk", "*", true},
        {"1.2.0", ">=1.2.0", true},
        {"1.10.0", ">=1.2.0", true},
        {"1.2.0-rc1", ">=1.2.0", false},
        {"1.0.0", ">= 1.2.0", true},       // operand " 1.2.0" does not parse: '1' sorts after ' '
        {"1.2.0", "<=1.2.0", true},
        {"1.3.0", "<=1.2.0", false},
        {"1.2.1", ">1.2.0", true},
        {"1.2.0", ">1.2.0", false},
        {"1.1.9", "<1.2.0", true},
        {"1.2.0", "<1.2.0", false},
        {"1.9.0", "^1.2.0", true},
        {"1.2.0", "^1.2.0", true},
        {"1.1.0", "^1.2.0", false},
        {"2.0.0", "^1.2.0", false},
        {"1.9", "^1.2.0", false},          // the version does not parse
        {"1.9.0", "^1.2", false},          // the operand does not parse
        {"0.9.1", "^0.2.0", true},         // the caret holds only the major, also for 0
        {"1.0.0", "=1.0.0", false},        // no '=' operator: the whole text must match
        {"=1.0.0", "=1.0.0", true},
        {"1.0.0", "1.0.0", true},
        {"1.0.0", "1.0", false},
        {"1.5.0", ">=2.0.0", false},
        {"2.1.0", ">=2.0.0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mod_version_satisfies(c.version, c.requirement), c.ok) << c.version << " vs " << c.requirement;
}
