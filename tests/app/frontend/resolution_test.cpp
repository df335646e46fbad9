// Resolution names, the supersampling factor and the internal scale they give.
#include "app/frontend/resolution.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the path from a setting's text to the internal scale: a name becomes a line count, a
// supersampling text becomes thousandths, and internal_scale_for combines the two with the display
// and reference heights. Special line counts run through it: 1 is native, -1 is match display and
// 0 is no target. The tests call these functions with tables of cases and share no state.
TEST(Resolution, NamesAndLineCounts) {
    struct Case { const char* text; bool ok; int32_t lines; };
    // Names match in any case, but stray characters, even a space at the end, are refused. Plain
    // numbers are accepted from 2 to 8640; 1 is refused as text although "native" gives that
    // value.
    const Case cases[] = {
        {"native", true, 1},   {"NATIVE", true, 1},  {"720p", true, 720},  {"1080p", true, 1080},
        {"1440p", true, 1440}, {"4K", true, 2160},   {"5k", true, 2880},   {"8k", true, 4320},
        {"Display", true, -1}, {"1080", true, 1080}, {"8640", true, 8640}, {"08640", true, 8640},
        {"2", true, 2},        {"4k ", false, 0},    {"1080i", false, 0},  {"0", false, 0},
        {"1", false, 0},       {"8641", false, 0},   {"", false, 0},       {"-1", false, 0},
        {"99999999999", false, 0},
    };
    for (const Case& c : cases) {
        // A marker no case expects: on failure the output must be left untouched.
        int32_t lines = 12345;
        EXPECT_EQ(parse_resolution_name(c.text, &lines), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(lines, c.ok ? c.lines : 12345) << '"' << c.text << '"';
    }
}

TEST(Resolution, SupersampleFactorInThousandths) {
    struct Case { const char* text; int32_t value; };
    // Accepted factors run from 1 to 4, and 0 means refused. Digits past the third are cut, not
    // rounded: 1.2345 gives 1234. A digit must come before the point, but none is needed after it.
    const Case cases[] = {
        {"1.5x", 1500}, {"2", 2000},   {"1.2345", 1234}, {"4", 4000},  {"4.0X", 4000}, {"1", 1000},
        {"1.", 1000},   {"3.25", 3250}, {"0.9", 0},      {"4.5", 0},   {"1.5xx", 0},   {"x2", 0},
        {".5", 0},      {"", 0},       {"101", 0},       {"1.5 ", 0},  {"1,5", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_supersample(c.text), c.value) << '"' << c.text << '"';
}

TEST(Resolution, InternalScaleExamples) {
    struct Case { int32_t T, S, D, H; bool opengl; int32_t previous, scale; const char* why; };
    // Lines times factor, divided by the reference height and rounded up: 720 at 1.5 is 1080, over
    // 240 is 4.5, so 5. The result is limited to 32, or to 4 without OpenGL.
    const Case cases[] = {
        {1080, 1000, 0, 240, true, 1, 5, "1080 lines over 240 on OpenGL"},
        {1080, 1000, 0, 240, false, 1, 4, "the same limited to 4 without OpenGL"},
        {1080, 1000, 0, 0, true, 1, 5, "reference below 1 counts as 240"},
        {2160, 4000, 0, 240, true, 1, 32, "8,640 effective lines, 36 limited to 32"},
        {2160, 4000, 0, 1080, true, 1, 8, "8,640 effective lines over 1080"},
        {8640, 4000, 0, 1080, true, 1, 32, "capped at 34,560 lines: 32"},
        {20000, 4000, 0, 3000, true, 1, 12, "80,000 lines capped at 34,560: 11.52 rounded up"},
        {-1, 1000, 0, 240, true, 1, 1, "match display with an unknown display"},
        {-1, 1000, 1440, 240, true, 1, 6, "match display 1440"},
        {-1, 2000, 1080, 240, true, 1, 9, "match display supersampled"},
        {1, 2000, 1080, 240, true, 3, 1, "native with supersampling"},
        {1, 1000, 1080, 240, true, 3, 1, "native"},
        {0, 2000, 1080, 240, true, 7, 7, "no target keeps the scale"},
        {240, 1000, 0, 240, true, 3, 1, "target equal to the reference"},
        {720, 1500, 0, 240, true, 1, 5, "1,080 effective lines"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(internal_scale_for(c.T, c.S, c.D, c.H, c.opengl, c.previous), c.scale) << c.why;
}

TEST(Resolution, DisplayNames) {
    struct Case { int32_t lines; const char* name; };
    // 900 is a valid line count for the parser but has no name of its own, so the result is null.
    const Case cases[] = {{1, "Native"}, {720, "720p"}, {1080, "1080p"}, {1440, "1440p"}, {2160, "4K"},
                          {2880, "5K"},  {4320, "8K"},  {-1, "Match display"}, {900, nullptr}, {0, nullptr}};
    for (const Case& c : cases) {
        const char* name = resolution_display_name(c.lines);
        // Null becomes "(none)" first, because a std::string must not be built from a null
        // pointer.
        EXPECT_EQ(name ? std::string(name) : std::string("(none)"), c.name ? std::string(c.name) : std::string("(none)"))
            << c.lines;
    }
    EXPECT_EQ(display_height_pixels(nullptr), 0);   // SDL video is not running in these tests
}

}  // namespace
