// Gamepad mapping: input.ini (created, parsed), source texts, port-ini player keys, the radial
// deadzone and wheel names.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/frontend/keybinds.h"
#include "app/frontend/mouse_policy.h"
#include "app/frontend/pad_mapping.h"
#include "app/startup/port_ini.h"
#include "app/frontend/wheel_name.h"
#include "app/app_testlib.h"
#include "common/temp_dir.h"

namespace {


using Sources = std::vector<GamepadSource>;

// Finds an entry by name and returns a reference into the mapping, valid only while that entry
// lives. An unknown name gives a shared empty list, so the caller cannot tell it from an entry
// without sources.
const Sources& sources_of(const PadMapping& m, const char* name) {
    for (const PadMappingEntry& e : m.entries)
        if (!std::strcmp(e.name, name)) return e.sources;
    static const Sources none;
    return none;
}

// Loads an input.ini text from a fresh folder (keybinds.ini lands there too).
void load(const ScopedTempDir& dir, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // parser opens it. An earlier input.ini is replaced, but the mappings in memory are not reset
    // here.
    std::ofstream(dir / "input.ini", std::ios::binary) << text;
    testing::internal::CaptureStdout();
    parse_controller_config_file(dir / "input.ini", (dir.path().string() + "/").c_str());
    testing::internal::GetCapturedStdout();
}

TEST(PadMapping, MissingInputIniIsCreatedWithTheDefaultText) {
    ScopedTempDir dir;
    pad_mapping_reset();
    testing::internal::CaptureStdout();
    parse_controller_config_file(dir / "input.ini", (dir.path().string() + "/").c_str());
    testing::internal::GetCapturedStdout();
    const std::string text = read_file(dir / "input.ini");
    // Counted in bytes: the minus sign checked below takes three of them in UTF-8.
    EXPECT_EQ(text.size(), 872u);
    // The default text is only the beginning of the file; the [mapping] section with its entries
    // follows it.
    EXPECT_EQ(text.rfind(input_ini_default_text, 0), 0u);
    EXPECT_NE(text.find("[mapping]\nup = dpup\ndown = dpdown\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 19), "rs_right = rightx+\n");
    EXPECT_NE(text.find("+/\xE2\x88\x92;"), std::string::npos) << "U+2212 after +/";
    // 934 bytes is the header of keybinds.ini alone, so a larger file also holds player sections.
    EXPECT_GT(read_file(dir / "keybinds.ini").size(), 934u) << "keybinds_load ran in every case";
}

TEST(PadMapping, SourceTexts) {
    // Sources keep the order of the text, and names match in any case. A stick axis needs a sign,
    // but a bare "rt" counts as positive. "lsup" and "rsright" carry their own direction, so the
    // "-" after "rsright" does not turn it round. Empty items, "none", "disabled" and unknown
    // names add nothing.
    const struct {
        const char* text;
        Sources expect;
    } cases[] = {
        {"a, rt", {{SOURCE_BUTTON, 0}, {SOURCE_AXIS_POS, 5}}},
        {"lefty", {}},                                  // an axis needs a sign
        {"lefty-", {{SOURCE_AXIS_NEG, 1}}},
        {"LeftX+ , none, disabled,,", {{SOURCE_AXIS_POS, 0}}},
        {"lt-", {{SOURCE_AXIS_NEG, 4}}},
        {"lsup, rsright-", {{SOURCE_AXIS_NEG, 1}, {SOURCE_AXIS_POS, 2}}},
        {"menu, dpadleft, r1", {{SOURCE_BUTTON, 6}, {SOURCE_BUTTON, 13}, {SOURCE_BUTTON, 10}}},
        {"paddle1, misc1", {{SOURCE_BUTTON, 16}, {SOURCE_BUTTON, 15}}},   // SDL's own names
        {"frobnicate", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_mapping_sources(c.text), c.expect) << c.text;
}

TEST(PadMapping, FileSectionsDeadzoneAndEnabled) {
    ScopedTempDir dir;
    pad_mapping_reset();
    // The order of sections matters: the device section comes first and starts as a copy of the
    // default mapping as it stands then. It keeps cross = a, although [mapping] adds the trigger
    // afterwards.
    load(dir,
         "[mapping.03000000abcd]\n"
         "square = y\n"
         "[mapping]\n"
         "cross = a, rt  ; the trigger too\n"
         "up = lefty\n"
         "[controller]\n"
         "deadzone = -5\n");
    EXPECT_EQ(sources_of(default_mapping, "cross"), (Sources{{SOURCE_BUTTON, 0}, {SOURCE_AXIS_POS, 5}}));
    EXPECT_TRUE(sources_of(default_mapping, "up").empty()) << "up = lefty has no source";
    const PadMapping* dev = device_mapping("03000000abcd");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(sources_of(*dev, "cross"), (Sources{{SOURCE_BUTTON, 0}})) << "copied before [mapping] changed it";
    EXPECT_EQ(sources_of(*dev, "square"), (Sources{{SOURCE_BUTTON, 3}}));
    // -5 is raised to the lower limit.
    EXPECT_EQ(gamepad_deadzone, 0);
    // A copy, so that changing the guid leaves the global slot alone.
    PadSlot slot = pad_slots[0];
    std::snprintf(slot.guid, sizeof slot.guid, "03000000abcd");
    // Compares addresses: the slot must get the stored mapping itself, not an equal one.
    EXPECT_EQ(&pad_mapping_for_slot(slot), dev);
    std::snprintf(slot.guid, sizeof slot.guid, "03000000ABCD");
    EXPECT_EQ(&pad_mapping_for_slot(slot), &default_mapping) << "exact key match";

    // Too large a value is cut to 32767. Text that is no number gives 0 and not the previous
    // value, which is still 32767 when "abc" is loaded.
    const struct {
        const char* value;
        int expect;
    } dz[] = {{"99999", 32767}, {"abc", 0}, {"1200", 1200}};
    for (const auto& c : dz) {
        load(dir, std::string("[controller]\ndeadzone = ") + c.value + "\n");
        EXPECT_EQ(gamepad_deadzone, c.expect) << c.value;
    }

    // Disabling empties the default mapping and also the device mapping whose section came earlier
    // in the file.
    load(dir, "[mapping.dev1]\n[controller]\nenabled = false\n");
    for (const PadMappingEntry& e : default_mapping.entries) EXPECT_TRUE(e.sources.empty()) << e.name;
    ASSERT_NE(device_mapping("dev1"), nullptr);
    for (const PadMappingEntry& e : device_mapping("dev1")->entries) EXPECT_TRUE(e.sources.empty()) << e.name;
    pad_mapping_reset();
}

TEST(PadMapping, PortIniPlayerKeys) {
    pad_mapping_reset();
    // Player numbers count from 0 here, and "map.g2.cross" sets one input of the mapping for guid
    // g2. "map.nodot" names no input, and loading has to get past it.
    g_port_ini.values = {{"player0.kind", "1"},  {"player0.mode", "3"},      {"player0.deadzone", "40000"},
                         {"player1.kind", "7"},  {"player1.mode", "2"},      {"player1.guid", "g2"},
                         {"map.g2.cross", "b"},  {"map.nodot", "a"}};
    open_player_controllers();
    EXPECT_EQ(pad_slots[0].kind, 1);
    EXPECT_EQ(pad_slots[0].mode, 1) << "mode 3 is analog";
    // Unlike the kind, which is cut to its limit, an out-of-range deadzone is dropped and 3277
    // stays.
    EXPECT_EQ(pad_slots[0].deadzone, 3277) << "40000 is not a valid number: kept";
    EXPECT_EQ(pad_slots[1].kind, 2) << "clamped";
    EXPECT_EQ(pad_slots[1].mode, 2);
    EXPECT_STREQ(pad_slots[1].guid, "g2");
    ASSERT_NE(device_mapping("g2"), nullptr);
    EXPECT_EQ(sources_of(*device_mapping("g2"), "cross"), (Sources{{SOURCE_BUTTON, 1}}));
    // The ini values are global and would reach later tests.
    g_port_ini.values.clear();
    pad_mapping_reset();
}

TEST(RadialDeadzone, CentresInsideAndRescalesOutside) {
    // With a deadzone of 32767 no range is left to rescale, so even the full diagonal, about
    // 46,340 long, must give the centre. The all-zero row has no length to divide by.
    const struct {
        int x, y, dz, anti;
        uint8_t ex, ey;
    } cases[] = {
        {3000, 0, 3277, 0, 0x80, 0x80},      {32767, 0, 3277, 0, 0xFF, 0x80},
        {-32768, 0, 3277, 0, 0x00, 0x80},    {0, -32768, 3277, 0, 0x80, 0x00},
        {32767, 32767, 32767, 0, 0x80, 0x80}, {-20000, 5000, 32767, 0, 0x80, 0x80},
        {0, 0, 0, 0, 0x80, 0x80},
    };
    for (const auto& c : cases) {
        // No case expects 1, so an output that was never written fails.
        uint8_t x = 1, y = 1;
        radial_deadzone(c.x, c.y, c.dz, c.anti, &x, &y);
        EXPECT_EQ(x, c.ex) << c.x << "," << c.y << " dz " << c.dz;
        EXPECT_EQ(y, c.ey) << c.x << "," << c.y << " dz " << c.dz;
    }
    // Anti-deadzone 8000: just outside the deadzone the magnitude is about 8000, not 0.
    uint8_t x = 0, y = 0;
    radial_deadzone(3300, 0, 3277, 8000, &x, &y);
    // 8000 >> 8 is 31, which makes the byte 159. The small excess over 8000 does not show, since
    // the next step begins at 8192.
    EXPECT_EQ(x, uint8_t((8000 >> 8) + 128));
    radial_deadzone(3300, 0, 3277, 0, &x, &y);
    // 3300 is 23 past the edge, too little for one step. Without subtracting the deadzone, 3300 >>
    // 8 would add 12.
    EXPECT_EQ(x, 0x80);
}

TEST(WheelName, KeywordsAnywhereInAnyCase) {
    // Keywords match as plain substrings, with no word boundary: "g25x" counts as well. A null
    // name is accepted and is no wheel.
    const struct {
        const char* name;
        bool wheel;
    } cases[] = {{"Logitech G29 Driving Force Racing Wheel", true}, {"LOGITECH G920", true},
                 {"Thrustmaster T300RS", true},  {"FANATEC CSL DD", true},
                 {"Xbox 360 Controller", false}, {"Cosmozaic pad", true},   // "moza" inside a word
                 {"pad g25x", true}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) EXPECT_EQ(is_wheel_controller_name(c.name), c.wheel) << (c.name ? c.name : "null");
}

}  // namespace
