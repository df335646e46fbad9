/*
 * Calls the widescreen table readers directly on parsed TOML and checks what they store, what an
 * absent key gives and how bad values are refused. error_of reduces each failure to a string: a
 * fixed tag for the TOML library's own errors, the full message for the readers' errors.
 */
#include "runtime/config/widescreen_tables.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include "config_testlib.h"

namespace {

const std::filesystem::path kPath = "/proj/game.toml";

template <typename F>
std::string error_of(F&& f) {
    // The two specific handlers must come before std::exception, their common base, which would
    // otherwise catch them and return library wording that these tests do not want to depend on.
    try {
        f();
    } catch (const toml::type_error&) {
        return "<type error>";
    } catch (const std::out_of_range&) {
        return "<missing key>";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<accepted>";
}

}  // namespace

TEST(WidescreenTables, CullTableAppendsAndNeverEmpties) {
    const toml::value t = parse_toml_text("a = ['0x80010000', '10']\nempty = []\nbad = ['x']\nnum = [1]\n");
    // The initial 7 shows that reading appends: an absent key or an empty array must leave it in
    // place.
    std::vector<uint32_t> list = {7};
    game_config_read_cull_table(t, "absent", list);
    game_config_read_cull_table(t, "empty", list);
    EXPECT_EQ(list, (std::vector<uint32_t>{7}));
    game_config_read_cull_table(t, "a", list);
    // '10' has no prefix but is still read as hex, so it becomes 0x10, not ten.
    EXPECT_EQ(list, (std::vector<uint32_t>{7, 0x80010000, 0x10}));
    EXPECT_EQ(error_of([&] { game_config_read_cull_table(t, "bad", list); }),
              "config field 'widescreen.cull.bad': expected hex string, got 'x' (stoul: no conversion)");
    EXPECT_EQ(error_of([&] { game_config_read_cull_table(t, "num", list); }), "<type error>");
}

TEST(WidescreenTables, AspectConeListsHoldExactlyThreeValues) {
    const toml::value t = parse_toml_text(
        "three = ['1', '0x2', '3']\ntwo = ['1', '2']\nfour = ['1', '2', '3', '4']\nnum = [1, 2, 3]\n"
        "text = '1'\n");
    std::array<uint32_t, 3> out{};
    game_config_read_aspect_cone(t, kPath, "three", out);
    EXPECT_EQ(out, (std::array<uint32_t, 3>{1, 2, 3}));
    // Too few and too many values are both refused; a longer list is not cut to three.
    for (const char* key : {"two", "four"}) {
        EXPECT_EQ(error_of([&] { game_config_read_aspect_cone(t, kPath, key, out); }),
                  std::string("/proj/game.toml: [widescreen.cull.aspect_cone] ") + key + " must contain exactly three values");
    }
    EXPECT_EQ(error_of([&] { game_config_read_aspect_cone(t, kPath, "queue_type_masks", out); }), "<missing key>");
    EXPECT_EQ(error_of([&] { game_config_read_aspect_cone(t, kPath, "num", out); }), "<type error>");
    EXPECT_EQ(error_of([&] { game_config_read_aspect_cone(t, kPath, "text", out); }), "<type error>");
}

TEST(WidescreenTables, SiteRegistersDefaultToTheConeAndStayInRange) {
    // 4294967301 is 2^32 + 5. Narrowed to 32 bits it would become 5, a valid register, so the
    // range check has to come before the conversion.
    const toml::value site = parse_toml_text("x_reg = 7\nz_reg = 32\ny_reg = -1\nobject_reg = '4'\nbig = 4294967301\n");
    EXPECT_EQ(game_config_read_aspect_cone_sites(site, kPath, "x_reg", 5), 7u);
    EXPECT_EQ(game_config_read_aspect_cone_sites(site, kPath, "absent", 5), 5u);
    for (const char* key : {"z_reg", "y_reg", "big"}) {
        EXPECT_EQ(error_of([&] { game_config_read_aspect_cone_sites(site, kPath, key, 5); }),
                  std::string("/proj/game.toml: [[widescreen.cull.aspect_cone.sites]] ") + key + " must be in [0, 31]");
    }
    // The default is held to the same range as a value read.
    EXPECT_EQ(error_of([&] { game_config_read_aspect_cone_sites(site, kPath, "absent", 32); }),
              "/proj/game.toml: [[widescreen.cull.aspect_cone.sites]] absent must be in [0, 31]");
    EXPECT_EQ(error_of([&] { game_config_read_aspect_cone_sites(site, kPath, "object_reg", 5); }), "<type error>");
}

TEST(WidescreenTables, Bg2dValues) {
    const toml::value t = parse_toml_text(
        "count_site = '0x80010000'\ncap_site = 12\nbufbase_site = 'zz'\nring_cols = 48\nlayer_count = 0\n"
        "packet_cap = -3\nlayer_struct_stride = 4294967295\nbig = 4294967296\ntext = '64'\n");
    // Sites are hex strings, and an absent one reads as 0. A plain integer such as cap_site = 12
    // is refused instead of being taken as an address.
    EXPECT_EQ(game_config_read_bg2d(t, "count_site"), 0x80010000u);
    EXPECT_EQ(game_config_read_bg2d(t, "absent"), 0u);
    EXPECT_EQ(error_of([&] { game_config_read_bg2d(t, "cap_site"); }), "<type error>");
    EXPECT_EQ(error_of([&] { game_config_read_bg2d(t, "bufbase_site"); }),
              "config field 'widescreen.bg2d.bufbase_site': expected hex string, got 'zz' (stoul: no conversion)");

    EXPECT_EQ(game_config_read_bg2d_u32(t, "absent", 1000), 1000u);
    EXPECT_EQ(game_config_read_bg2d_u32(t, "ring_cols", 64), 48u);  // the power-of-two rule is the loader's
    // The largest 32-bit value is kept. The loop below covers 0, a negative number and 2^32, which
    // narrowing would turn into 0.
    EXPECT_EQ(game_config_read_bg2d_u32(t, "layer_struct_stride", 84), 0xFFFFFFFFu);
    for (const char* key : {"layer_count", "packet_cap", "big"}) {
        EXPECT_EQ(error_of([&] { game_config_read_bg2d_u32(t, key, 1); }),
                  std::string("widescreen.bg2d.") + key + " must be a positive 32-bit integer");
    }
    EXPECT_EQ(error_of([&] { game_config_read_bg2d_u32(t, "text", 1); }), "<type error>");
}
