/*
 * Checks the 32-bit hash over the address lists and tables of a GameConfig, from both sides: edits
 * that must not change it and edits that must. Fixed values pin the exact result, while the two
 * variant tables apply one edit to a copy of full_config and compare hashes. Those edits index
 * straight into its lists, so shortening a list there can break a variant.
 */
#include "runtime/config/site_fingerprint.h"

#include <gtest/gtest.h>
#include <functional>

namespace {

// Every list empty and every value 0 or false.
GameConfig blank_config() {
    // A default record already holds screen immediates, so both lists must be cleared to get a
    // truly empty one.
    GameConfig c;
    c.screen_w_imms.clear();
    c.screen_h_imms.clear();
    return c;
}

// A configuration with an entry in every fingerprinted list and table.
GameConfig full_config() {
    // Several lists hold two different entries so that a variant can swap them and really change
    // the order. The screen immediates keep their defaults, and clip_edge_width stays unset, which
    // the last variant of EveryListedInputChangesIt relies on.
    GameConfig c;
    c.sprite_tag_funcs = {0x80020000, 0x80021000};
    c.mod_function_entry_funcs = {0x80030000};
    c.masked_reject = {{0x80040000, 0x14400003, 0xFF}, {0x80040010, 0x14600002, 0x0F}};
    c.mod_instruction_sites = {0x80050000};
    c.bias_sites = {0x80060000, 0x80060010};
    c.bias_lower_sites = {0x80060100};
    c.range_sites = {0x80060200};
    c.bgez_sites = {0x80060300};
    c.clip_edge_x_load_sites = {0x80060400};
    c.local_viewport_width_sites = {0x80060500};
    c.signed_x_bounds = {{0x80070000, 0x3C010140}, {0x80070008, 0x24020140}};
    c.cull_keep = {{0x80080000, 0x2882000A, 1}, {0x80080010, 0x0043102A, 0}};
    c.cull_scale = {{0x80090000, 0x0043102A, 1, 160}};
    c.cull_angle = {{0x800A0000, 0x24020100}};
    c.aspect_cone_sites = {{0x800B0000, 0x28820100, 256, 4, 5, 6, 7, true},
                           {0x800B0010, 0x0043102A, 300, 4, 5, 6, 7, false}};
    c.aspect_cone.forward_addr = 0x800C0000;
    c.aspect_cone.queue_capacities = {10, 20, 30};
    c.patches = {{"a", 0x80010000, 0x11111111, 0x22222222, "first"}, {"b", 0x80010004, 0x33333333, 0x44444444, ""}};
    c.load_charge_batch = true;
    c.load_charge_batch_funcs = {0x800D0000, 0x800D0100};
    return c;
}

}  // namespace

// The other tests compare one hash with another and would miss a change that shifts them all
// alike, such as a new list name or mixing step. These constants catch it.
TEST(SiteFingerprint, KnownValues) {
    EXPECT_EQ(game_config_sites_fingerprint(blank_config()), 0x58FE5ABBu);
    GameConfig defaults_only = blank_config();
    defaults_only.screen_w_imms = {320, 321};
    defaults_only.screen_h_imms = {224, 241};
    EXPECT_EQ(game_config_sites_fingerprint(defaults_only), 0x1C86756Fu);
    // A default-constructed record carries exactly those built-in immediates.
    EXPECT_EQ(game_config_sites_fingerprint(GameConfig{}), 0x1C86756Fu);
}

TEST(SiteFingerprint, OrderRepeatsAliasesAndPatchTextsDoNotCount) {
    const GameConfig base = full_config();
    const uint32_t expect = game_config_sites_fingerprint(base);
    struct Variant {
        const char* what;
        std::function<void(GameConfig&)> edit;
    };
    // Sorting and dropping repeats turns {241, 224, 241} into the default {224, 241}. Patch and
    // masked-reject addresses lose their segment bits: 0x80010000 and 0x00010000 name the same
    // physical address, as do 0x80010004 and 0xA0010004.
    const Variant variants[] = {
        {"plain list reordered", [](GameConfig& c) { std::swap(c.bias_sites[0], c.bias_sites[1]); }},
        {"plain list repeat", [](GameConfig& c) { c.sprite_tag_funcs.push_back(0x80020000); }},
        {"screen imms reordered", [](GameConfig& c) { c.screen_h_imms = {241, 224, 241}; }},
        {"table reordered", [](GameConfig& c) {
             // Four tables are swapped in one edit, so a failure here names the group and not the
             // table.
             std::swap(c.cull_keep[0], c.cull_keep[1]);
             std::swap(c.signed_x_bounds[0], c.signed_x_bounds[1]);
             std::swap(c.aspect_cone_sites[0], c.aspect_cone_sites[1]);
             std::swap(c.masked_reject[0], c.masked_reject[1]);
         }},
        {"patches reordered", [](GameConfig& c) { std::swap(c.patches[0], c.patches[1]); }},
        {"patch at its KUSEG alias", [](GameConfig& c) { c.patches[0].address = 0x00010000; }},
        {"patch at its KSEG1 alias", [](GameConfig& c) { c.patches[1].address = 0xA0010004; }},
        {"patch id and note", [](GameConfig& c) {
             c.patches[0].id = "renamed";
             c.patches[0].note = "other words";
         }},
        {"masked reject at an alias", [](GameConfig& c) { c.masked_reject[0].address = 0x00040000; }},
        {"fields outside the fingerprint", [](GameConfig& c) {
             // The values are arbitrary; they only need to differ from those in base.
             c.hot_funcs = {1, 2};
             c.data_shards_funcs = {3};
             c.event_horizon_sites = {4};
             c.dome_call_sites = {5};
             c.gameplay_state_values = {6};
         }},
    };
    for (const Variant& v : variants) {
        // Each edit starts from a fresh copy, so no two edits can mask each other.
        GameConfig c = base;
        v.edit(c);
        EXPECT_EQ(game_config_sites_fingerprint(c), expect) << v.what;
    }
}

TEST(SiteFingerprint, EveryListedInputChangesIt) {
    const GameConfig base = full_config();
    const uint32_t before = game_config_sites_fingerprint(base);
    struct Variant {
        const char* what;
        std::function<void(GameConfig&)> edit;
    };
    // These mark the limits of the rules above: a repeat counts in load_charge_batch_funcs, and a
    // segment alias counts in a plain list. The last variant holds the same widths as the default,
    // 320 and 321, in reverse order. The sorted list is therefore equal, but no clip_edge_width is
    // set, so the clip-edge word comes from the first entry and changes from 320 to 321.
    const Variant variants[] = {
        {"repeated load_charge_batch_funcs value", [](GameConfig& c) { c.load_charge_batch_funcs.push_back(0x800D0000); }},
        {"load_charge_batch flag", [](GameConfig& c) { c.load_charge_batch = false; }},
        {"first bias_lower_sites entry", [](GameConfig& c) { c.bias_lower_sites.push_back(0x80060104); }},
        {"plain-list value", [](GameConfig& c) { c.range_sites[0] ^= 4; }},
        {"KSEG alias in a plain list", [](GameConfig& c) { c.bias_sites[0] = 0x00060000; }},
        {"patch replacement", [](GameConfig& c) { c.patches[0].replacement ^= 1; }},
        {"keep result", [](GameConfig& c) { c.cull_keep[1].result = 1; }},
        {"scale operand", [](GameConfig& c) { c.cull_scale[0].operand_is_rt = 0; }},
        {"cone site guard", [](GameConfig& c) { c.aspect_cone_sites[0].queue_guard = false; }},
        {"cone capacity", [](GameConfig& c) { c.aspect_cone.queue_capacities[2] = 31; }},
        {"bg2d init_func", [](GameConfig& c) { c.init_func = 0x80001000; }},
        {"guard pixels", [](GameConfig& c) { c.guard_pixels = 8; }},
        {"auto_backdrop", [](GameConfig& c) { c.auto_backdrop = true; }},
        {"clip edge width", [](GameConfig& c) { c.clip_edge_width = 300; }},
        {"first screen width immediate", [](GameConfig& c) { c.screen_w_imms = {0x141, 0x140}; }},
    };
    for (const Variant& v : variants) {
        GameConfig c = base;
        v.edit(c);
        EXPECT_NE(game_config_sites_fingerprint(c), before) << v.what;
    }
}

TEST(SiteFingerprint, EmptyOptionalListsAddNothingButAlwaysListsDo) {
    // An empty bias_lower_sites adds no name; an empty bias_sites still adds its name and count,
    // so moving the one value between them changes the hash.
    GameConfig a = blank_config(), b = blank_config();
    a.bias_sites = {0x80010000};
    b.bias_lower_sites = {0x80010000};
    EXPECT_NE(game_config_sites_fingerprint(a), game_config_sites_fingerprint(b));

    // The clip-edge word: the configured width, else the first width immediate as written.
    GameConfig w = blank_config();
    w.clip_edge_x_load_sites = {0x80010000};
    // The larger value stands first on purpose. Taking the width after sorting would give 320, and
    // the hash would no longer match the explicit 321.
    w.screen_w_imms = {321, 320};
    GameConfig explicit_width = w;
    explicit_width.clip_edge_width = 321;
    EXPECT_EQ(game_config_sites_fingerprint(w), game_config_sites_fingerprint(explicit_width));
    // With neither a configured width nor a width immediate, the clip-edge word falls back to 320.
    GameConfig none = blank_config();
    none.clip_edge_x_load_sites = {0x80010000};
    GameConfig w320 = none;
    w320.clip_edge_width = 320;
    EXPECT_EQ(game_config_sites_fingerprint(none), game_config_sites_fingerprint(w320));
}

// The list is passed by reference and stays sorted and free of repeats afterwards, so a caller
// that needs the written order, such as the first width immediate, must read it beforehand.
TEST(SiteFingerprint, AddListSortsAndDropsRepeatsInPlace) {
    std::vector<uint32_t> list = {3, 1, 3, 2};
    uint32_t a = 1;
    sites_fingerprint_add_list(a, "x", list);
    EXPECT_EQ(list, (std::vector<uint32_t>{1, 2, 3}));
    std::vector<uint32_t> other = {1, 2, 3};
    // Same starting hash and same name as for a, so only the list contents could make the results
    // differ.
    uint32_t b = 1;
    sites_fingerprint_add_list(b, "x", other);
    EXPECT_EQ(a, b);
}
