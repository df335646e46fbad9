/*
 * Loads whole game.toml texts through game_config_load and checks the GameConfig or the exception
 * that comes back. A fixture owns a scratch project, and small helpers join valid base tables with
 * the few lines a case is about. A reference text serves the tests of reading, of the [program]
 * table and of the site fingerprint. One table of rows holds edge values that must load, another
 * holds texts that must be refused, with the kind of exception and the message. The last part
 * builds PS-X EXE files in memory to see which layout values come from the header.
 */
#include "runtime/config/game_config.h"
#include "runtime/config/site_fingerprint.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <fmt/format.h>
#include <stdexcept>
#include "config_testlib.h"

namespace fs = std::filesystem;

namespace {

// A project folder (marked as a packaged build, so relative paths resolve to it) with game.toml.
struct Project {
    // Has to stay before toml, which is initialised from its path.
    ScratchDir dir;
    fs::path toml = dir.path / "game.toml";
    Project() {
        fs::create_directories(dir.path / "licenses");
        // A licence marker in the file's own folder settles the project root at once. Without it
        // the search would go on through parent folders that the test does not control.
        write_text_file(dir.path / "licenses" / "tanvelisk-LICENSE", "");
    }
    // Overwrites game.toml on each call, so one Project can serve many texts in turn. What the
    // loader throws reaches the caller.
    GameConfig load(const std::string& text) const {
        write_text_file(toml, text);
        return game_config_load(toml);
    }
    // The file path as the loader prints it in front of many of its messages.
    std::string where() const { return toml.string(); }
};

// The [game] table with all four layout keys, so no executable is needed.
const std::string kGame =
    "[game]\nname = 'T'\nexe = 'GAME.EXE'\nload_address = '0x80010000'\nentry_pc = '0x80010000'\n"
    "text_size = '0x1000'\nstack_base = '0x801FFFF0'\n";
// Supplies seeds, the one key that [recompiler] cannot do without. The text ends with the table
// still open, so keys appended to it belong to [recompiler].
const std::string kRecompiler = "[recompiler]\nseeds = 'seeds.toml'\n";

// A valid file with extra [game] keys, extra [recompiler] keys and further tables.
std::string with(const std::string& game_keys, const std::string& recompiler_keys, const std::string& rest) {
    // The order matters, because a TOML key belongs to the last header before it. game_keys
    // continue [game], recompiler_keys continue [recompiler], and rest has to open with a header
    // of its own, or its keys would fall into [recompiler].
    return kGame + game_keys + kRecompiler + recompiler_keys + rest;
}
std::string with_rest(const std::string& rest) { return with("", "", rest); }

// Many values here differ from the defaults, such as strict = false, native_wide = false and
// ring_cols = 32 against 64, so a key that is not read shows up as a wrong value. The title key
// checks that an unknown key is passed over. Other tests edit this text through replace_once,
// which looks for exact spellings, so changing a line, even its spacing, can break them.
const char kReference[] = R"(
[game]
name = "Velmora"
id = "SLUS-01234"
region = "NTSC-U"
players = 2
exe = "bin/GAME.EXE"
load_address = "0x80010000"
entry_pc = "80010100"
text_size = "0x1801"
stack_base = "0x801FFF00"
discs = ["discs/one.cue", "/media/two.cue"]
disc_serials = ["SLUS-01234", "slus-01235"]
disc_crc = "0xDEADBEEF"
disc_sha1 = "ABCDEF0123"
title = "an unknown key"

[netplay]
content_negotiation = true
require_cue = true
required_tracks = 3
required_leadout_lba = 123456
required_disc_fp = "ABC"
required_disc_fps = ["DEF", "0a1B"]
local_viewport = "Vertical_Split"
local_viewport_aspect = "21:9"
local_viewport_width_sites = ["0x80012000", "0x00012004"]
local_viewport_renderer = "Projection"
local_viewport_state_addr = "0x800F0000"
local_viewport_state_values = ["1", "3"]

[recompiler]
seeds = "tools/seeds.toml"
bios_thunks = "tools/thunks.toml"
bios_config = "/etc/tvlk/bios.toml"
out_dir = "out"
strict = false
discovery = "reachable"
mod_instruction_sites = ["0x80010000", "0x00010000"]
mod_function_entry_funcs = ["0x80011000"]
hot_funcs = ["0x80012000", "0x80013000"]
load_charge_batch = true

[[recompiler.patch]]
id = "fix-a"
address = "0x80010010"
expected = "0x24020001"
replacement = "0x24020002"
note = "first"

[[recompiler.patch]]
id = "fix-b"
address = "0xA0010020"
expected = "0x00000000"
replacement = "0x24030001"

[video]
offer_vulkan = true

[data_shards]
funcs = ["0x80014000", "0x80014100"]

[load_accel.vsync_query]
func = "0x80019000"
counter_addr = "0x800F5000"
gpustat_ptr_addr = "0x800F5004"
timer1_ptr_addr = "0x800F5008"
timer1_cache_addr = "0x800F500C"
event_horizon_sites = ["0x80019100"]
event_horizon_extra_sites = ["0x80019200", "0x80019300"]
event_horizon_any = true

[widescreen]
sprite_tag_funcs = ["0x80015000"]
sprite_anchor_addr = "0x800F1000"
hud_sprt_squash = true
auto_ui_squash = true
auto_ui_anchor = "in_place"
auto_ui_size = "proportional"
full_2d = true
gte_game_mode = true
precise_nclip = true
gameplay_state_addr = "0x800F2000"
gameplay_state_values = ["2"]
native_wide = false
nw_hud_corners = true
nw_left_hud_packet_lo = "0x80100000"
nw_left_hud_packet_hi = "0x80108000"
nw_backdrop = true
clear_reveal = true
nw_flat_backdrop = true
nw_phase_backdrop = true
nw_textured_edges = true
nw_textured_edge_scale = 150
nw_full_mirror = true
offer = false
offer_ultrawide = true
adaptive_view = true

[[widescreen.signed_x_bound]]
address = "0x80016000"
expected = "0x3C01FFFF"

[[widescreen.signed_x_bound]]
address = "0x80016010"
expected = "0x2402FF60"

[widescreen.cull]
bias_sites = ["0x80020000", "0x80020004"]
bias_lower_sites = ["0x80020100"]
range_sites = ["0x80020200"]
a1_sites = ["0x80020300"]
screen_x_sites = ["0x80020400"]
slti_sites = ["0x80020500"]
slti_lower_sites = ["0x80020600"]
bltz_sites = ["0x80020700"]
negsub_sites = ["0x80020800"]
vxrange_sites = ["0x80020900"]
depth_sites = ["0x80020A00"]
plane_nx_sites = ["0x80020B00"]
xclip_load_sites = ["0x80020C00"]
nclip_keep_sites = ["0x80020D00"]
nclip_exact_sites = ["0x80020E00"]
branch_keep_sites = ["0x80020F00"]
bgez_sites = ["0x80021000"]
clip_edge_x_load_sites = ["0x80021100"]
clip_edge_width = 300
guard_pixels = 16
activation_guard_pixels = 8
screen_w_imms = ["0x140"]
screen_h_imms = ["0xF0", "0xE0"]
auto_screen_x = true
auto_backdrop = true

[[widescreen.cull.masked_reject]]
address = "0x80017000"
expected = "0x14400003"
reject_mask = "0xFF00"

[[widescreen.cull.keep]]
address = "0x80017101"
expected = "0x2882000A"
result = 1

[[widescreen.cull.scale]]
address = "0x80017200"
expected = "0x0043102A"
operand = "rt"
half_extent = 160

[[widescreen.cull.angle]]
address = "0x80017300"
expected = "0x240203FF"

[widescreen.cull.aspect_cone]
forward_addr = "0x800F3002"
object_type_offset = 18
object_reg = 4
x_reg = 5
z_reg = 6
y_reg = 7
hysteresis_pixels = 12
queue_reserve = 2
queue_count_addrs = ["0x800F4000", "0x800F4002", "0x800F4004"]
queue_capacities = [16, 32, 64]
queue_type_masks = ["0x3", "0x4", "0x8"]

[[widescreen.cull.aspect_cone.sites]]
address = "0x80017400"
expected = "0x28820100"
x_reg = 9

[[widescreen.cull.aspect_cone.sites]]
address = "0x80017410"
expected = "0x0085102A"
cosine_threshold = 700
object_reg = 8
queue_guard = false

[widescreen.bg2d]
count_site = "0x80030000"
startcol_site = "0x80030004"
startx_site = "0x80030008"
stream_left_site = "0x8003000C"
stream_right_site = "0x80030010"
bufbase_site = "0x80030014"
cap_site = "0x80030018"
layer_base = "0x80031000"
ring_base = "0x80032000"
map_size_addr = "0x80033000"
layer_stride_addr = "0x80034000"
ring_cols = 32
layer_count = 2
layer_struct_stride = 96
packet_cap = 500
init_func = "0x80035000"

[widescreen.backdrop]
x_sites = ["0x80036000"]
unsquash_funcs = ["0x80036100", "0x80036200"]

[widescreen.dome]
call_sites = ["0x80037000"]

[runtime]
fast_boot = true

[[draw_distance.clamp]]
address = "0x80018000"
expected = "0x00021080"
reg = 2
max = 4096

[[draw_distance.clamp]]
address = "0x80018010"
expected = "0x00851021"
reg = 5
max = -1
)";

using U = std::vector<uint32_t>;

// Compares a loaded reference text with what kReference says; root is the project folder that
// relative paths are joined to. The function returns void because the ASSERT macros need that. A
// failed ASSERT leaves this function but not the test that called it.
void expect_reference(const GameConfig& c, const fs::path& root) {
    EXPECT_EQ(c.config_path, root / "game.toml");
    EXPECT_EQ(c.project_root, root);
    EXPECT_EQ(c.name, "Velmora");
    EXPECT_EQ(c.id, "SLUS-01234");
    EXPECT_EQ(c.region, "NTSC-U");
    EXPECT_EQ(c.players, 2);
    EXPECT_EQ(c.exe, root / "bin/GAME.EXE");
    EXPECT_EQ(c.load_address, 0x80010000u);
    // The text writes this address without 0x.
    EXPECT_EQ(c.entry_pc, 0x80010100u);
    EXPECT_EQ(c.text_size, 0x1801u);  // a key is taken as written, never rounded
    EXPECT_EQ(c.stack_base, 0x801FFF00u);
    // The first disc is relative and is joined to the root; the second is absolute and stays as it
    // is.
    EXPECT_EQ(c.discs, (std::vector<fs::path>{root / "discs/one.cue", "/media/two.cue"}));
    // Serials keep their letter case, unlike the digest below, which is turned to small letters.
    EXPECT_EQ(c.disc_serials, (std::vector<std::string>{"SLUS-01234", "slus-01235"}));
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(c.disc_sha1, "abcdef0123");

    EXPECT_TRUE(c.require_cue);
    EXPECT_EQ(c.required_tracks, 3);
    EXPECT_TRUE(c.has_required_leadout_lba);
    EXPECT_EQ(c.required_leadout_lba, 123456);
    EXPECT_EQ(c.required_disc_fp, "abc");
    // Fingerprints are turned to small letters, in the list as well as in the single key above, so
    // later comparisons can be exact.
    EXPECT_EQ(c.required_disc_fps, (std::vector<std::string>{"def", "0a1b"}));
    // Written as "Vertical_Split": the viewport and renderer names are accepted in any letter case
    // and stored in small letters.
    EXPECT_EQ(c.local_viewport, "vertical_split");
    EXPECT_EQ(c.local_viewport_aspect, "21:9");
    EXPECT_EQ(c.local_viewport_renderer, "projection");
    // Addresses stay as written. 0x00012004 is not turned into 0x80012004, so code that compares
    // sites has to bring them to one form first.
    EXPECT_EQ(c.local_viewport_width_sites, (U{0x80012000, 0x00012004}));
    EXPECT_EQ(c.local_viewport_state_addr, 0x800F0000u);
    EXPECT_EQ(c.local_viewport_state_values, (U{1, 3}));
    EXPECT_TRUE(c.content_negotiation);

    EXPECT_EQ(c.seeds, root / "tools/seeds.toml");
    EXPECT_EQ(c.bios_thunks, root / "tools/thunks.toml");
    // An absolute path is not joined to the project root.
    EXPECT_EQ(c.bios_config, "/etc/tvlk/bios.toml");
    EXPECT_EQ(c.out_dir, root / "out");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.discovery, "reachable");
    // Derived from exe = "bin/GAME.EXE": the folder and the .EXE ending are dropped and the letter
    // case is kept.
    EXPECT_EQ(c.out_stem, "GAME");
    ASSERT_EQ(c.patches.size(), 2u);
    EXPECT_EQ(c.patches[0].id, "fix-a");
    EXPECT_EQ(c.patches[0].address, 0x80010010u);
    EXPECT_EQ(c.patches[0].expected, 0x24020001u);
    EXPECT_EQ(c.patches[0].replacement, 0x24020002u);
    EXPECT_EQ(c.patches[0].note, "first");
    EXPECT_EQ(c.patches[1].id, "fix-b");
    // The 0xA0000000 alias is kept in the stored address, although patches are compared by
    // physical address when duplicates are looked for.
    EXPECT_EQ(c.patches[1].address, 0xA0010020u);
    EXPECT_EQ(c.patches[1].expected, 0u);
    EXPECT_EQ(c.patches[1].replacement, 0x24030001u);
    // note is the one patch key that may be left out.
    EXPECT_EQ(c.patches[1].note, "");

    EXPECT_TRUE(c.defaults.fast_boot);
    EXPECT_TRUE(c.offer_vulkan);

    EXPECT_EQ(c.sprite_tag_funcs, (U{0x80015000}));
    EXPECT_EQ(c.sprite_anchor_addr, 0x800F1000u);
    EXPECT_TRUE(c.hud_sprt_squash && c.auto_ui_squash);
    // "in_place" and "proportional" are each stored as 1; the defaults test below expects 0 for
    // both when the keys are absent.
    EXPECT_EQ(c.auto_ui_anchor, 1);
    EXPECT_EQ(c.auto_ui_size, 1);

    EXPECT_EQ(c.data_shards_funcs, (U{0x80014000, 0x80014100}));
    EXPECT_EQ(c.mod_function_entry_funcs, (U{0x80011000}));
    // Both values name the same physical word, 0x00010000.
    EXPECT_EQ(c.mod_instruction_sites, (U{0x80010000, 0x00010000}));  // repeats allowed
    EXPECT_EQ(c.hot_funcs, (U{0x80012000, 0x80013000}));
    EXPECT_TRUE(c.load_charge_batch);
    EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);  // empty list with the flag takes hot_funcs
    EXPECT_EQ(c.vsync_query_func, 0x80019000u);
    EXPECT_EQ(c.counter_addr, 0x800F5000u);
    EXPECT_EQ(c.gpustat_ptr_addr, 0x800F5004u);
    EXPECT_EQ(c.timer1_ptr_addr, 0x800F5008u);
    EXPECT_EQ(c.timer1_cache_addr, 0x800F500Cu);
    EXPECT_EQ(c.event_horizon_sites, (U{0x80019100}));
    EXPECT_EQ(c.event_horizon_extra_sites, (U{0x80019200, 0x80019300}));
    EXPECT_TRUE(c.event_horizon_any);

    // Pairs each list with the first address of its key in the text. The addresses are all
    // different, 0x100 apart, so two keys stored in each other's member would be noticed.
    const std::pair<const U*, uint32_t> lists[] = {
        {&c.bias_sites, 0x80020000},      {&c.bias_lower_sites, 0x80020100}, {&c.range_sites, 0x80020200},
        {&c.a1_sites, 0x80020300},        {&c.screen_x_sites, 0x80020400},   {&c.slti_sites, 0x80020500},
        {&c.slti_lower_sites, 0x80020600}, {&c.bltz_sites, 0x80020700},      {&c.negsub_sites, 0x80020800},
        {&c.vxrange_sites, 0x80020900},   {&c.depth_sites, 0x80020A00},      {&c.plane_nx_sites, 0x80020B00},
        {&c.xclip_load_sites, 0x80020C00}, {&c.nclip_keep_sites, 0x80020D00}, {&c.nclip_exact_sites, 0x80020E00},
        {&c.branch_keep_sites, 0x80020F00}, {&c.bgez_sites, 0x80021000},     {&c.clip_edge_x_load_sites, 0x80021100},
    };
    for (const auto& [list, first] : lists) {
        // front() on an empty vector is undefined, so an empty list has to stop the check first.
        ASSERT_FALSE(list->empty());
        EXPECT_EQ(list->front(), first) << std::hex << first;
    }
    EXPECT_EQ(c.bias_sites, (U{0x80020000, 0x80020004}));
    EXPECT_EQ(c.clip_edge_width, 300);
    ASSERT_EQ(c.masked_reject.size(), 1u);
    EXPECT_EQ(c.masked_reject[0].address, 0x80017000u);
    EXPECT_EQ(c.masked_reject[0].expected, 0x14400003u);
    EXPECT_EQ(c.masked_reject[0].reject_mask, 0xFF00u);
    ASSERT_EQ(c.cull_keep.size(), 1u);
    EXPECT_EQ(c.cull_keep[0].address, 0x80017101u);  // keep sites need no alignment
    EXPECT_EQ(c.cull_keep[0].expected, 0x2882000Au);
    EXPECT_EQ(c.cull_keep[0].result, 1u);
    ASSERT_EQ(c.cull_scale.size(), 1u);
    EXPECT_EQ(c.cull_scale[0].address, 0x80017200u);
    EXPECT_EQ(c.cull_scale[0].expected, 0x0043102Au);
    // The text says operand = "rt"; the name is reduced to a flag.
    EXPECT_EQ(c.cull_scale[0].operand_is_rt, 1u);
    EXPECT_EQ(c.cull_scale[0].half_extent, 160);
    ASSERT_EQ(c.cull_angle.size(), 1u);
    EXPECT_EQ(c.cull_angle[0].address, 0x80017300u);
    EXPECT_EQ(c.cull_angle[0].expected, 0x240203FFu);

    const AspectConeConfig& a = c.aspect_cone;
    EXPECT_EQ(a.forward_addr, 0x800F3002u);
    EXPECT_EQ(a.object_type_offset, 18u);
    EXPECT_EQ(a.object_reg, 4u);
    EXPECT_EQ(a.x_reg, 5u);
    EXPECT_EQ(a.z_reg, 6u);
    EXPECT_EQ(a.y_reg, 7u);
    EXPECT_EQ(a.hysteresis_pixels, 12u);
    EXPECT_EQ(a.queue_reserve, 2u);
    EXPECT_EQ(a.queue_count_addrs, (std::array<uint32_t, 3>{0x800F4000, 0x800F4002, 0x800F4004}));
    EXPECT_EQ(a.queue_capacities, (std::array<int32_t, 3>{16, 32, 64}));
    EXPECT_EQ(a.queue_type_masks, (std::array<uint32_t, 3>{3, 4, 8}));
    // The two sites differ on purpose. The first is an SLTI and leaves most keys to their
    // defaults, the second is an SLT and sets its own threshold, object register and queue guard.
    ASSERT_EQ(c.aspect_cone_sites.size(), 2u);
    const AspectConeSiteConfig& s0 = c.aspect_cone_sites[0];
    EXPECT_EQ(s0.address, 0x80017400u);
    EXPECT_EQ(s0.expected, 0x28820100u);
    // 0x28820100 ends in 0x0100, which is 256.
    EXPECT_EQ(s0.cosine_threshold, 256);  // the SLTI's own immediate
    EXPECT_EQ(s0.object_reg, 4);          // the cone's registers, except the one the site sets
    // Set by the site, in place of the cone's 5.
    EXPECT_EQ(s0.x_reg, 9);
    EXPECT_EQ(s0.z_reg, 6);
    EXPECT_EQ(s0.y_reg, 7);
    EXPECT_TRUE(s0.queue_guard);
    const AspectConeSiteConfig& s1 = c.aspect_cone_sites[1];
    EXPECT_EQ(s1.address, 0x80017410u);
    EXPECT_EQ(s1.expected, 0x0085102Au);
    // An SLT compares two registers and carries no immediate, so the threshold has to come from
    // the key.
    EXPECT_EQ(s1.cosine_threshold, 700);
    EXPECT_EQ(s1.object_reg, 8);
    EXPECT_EQ(s1.x_reg, 5);
    // The guard is on by default, as the first site shows, so false has to be written out.
    EXPECT_FALSE(s1.queue_guard);
    EXPECT_EQ(c.guard_pixels, 16);
    EXPECT_EQ(c.activation_guard_pixels, 8);
    EXPECT_EQ(c.screen_w_imms, (U{0x140}));
    EXPECT_EQ(c.screen_h_imms, (U{0xF0, 0xE0}));
    EXPECT_TRUE(c.auto_screen_x && c.auto_backdrop);

    EXPECT_EQ(c.backdrop_x_sites, (U{0x80036000}));
    EXPECT_EQ(c.backdrop_unsquash_funcs, (U{0x80036100, 0x80036200}));
    EXPECT_EQ(c.dome_call_sites, (U{0x80037000}));
    EXPECT_TRUE(c.full_2d && c.gte_game_mode && c.precise_nclip);
    EXPECT_EQ(c.gameplay_state_addr, 0x800F2000u);
    EXPECT_EQ(c.gameplay_state_values, (U{2}));
    EXPECT_FALSE(c.native_wide);
    EXPECT_TRUE(c.nw_hud_corners);
    EXPECT_EQ(c.nw_left_hud_packet_lo, 0x80100000u);
    EXPECT_EQ(c.nw_left_hud_packet_hi, 0x80108000u);
    EXPECT_TRUE(c.nw_backdrop && c.clear_reveal && c.nw_flat_backdrop && c.nw_phase_backdrop && c.nw_textured_edges);
    EXPECT_EQ(c.nw_textured_edge_scale, 150);
    EXPECT_TRUE(c.nw_full_mirror);
    ASSERT_EQ(c.signed_x_bounds.size(), 2u);
    EXPECT_EQ(c.signed_x_bounds[0].address, 0x80016000u);
    EXPECT_EQ(c.signed_x_bounds[0].expected, 0x3C01FFFFu);
    EXPECT_EQ(c.signed_x_bounds[1].address, 0x80016010u);
    EXPECT_EQ(c.signed_x_bounds[1].expected, 0x2402FF60u);
    EXPECT_FALSE(c.offer);
    EXPECT_TRUE(c.adaptive_view && c.offer_ultrawide);

    // Listed in the order of their addresses in the text, which lets the loop work out the
    // expected value: count_site is 0x80030000 and cap_site, at index 6, is 0x80030000 + 24 =
    // 0x80030018.
    const uint32_t bg2d[] = {c.count_site,   c.startcol_site, c.startx_site,   c.stream_left_site,
                             c.stream_right_site, c.bufbase_site, c.cap_site};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(bg2d[i], 0x80030000u + 4u * i) << i;
    EXPECT_EQ(c.layer_base, 0x80031000u);
    EXPECT_EQ(c.ring_base, 0x80032000u);
    EXPECT_EQ(c.map_size_addr, 0x80033000u);
    EXPECT_EQ(c.layer_stride_addr, 0x80034000u);
    EXPECT_EQ(c.ring_cols, 32u);
    EXPECT_EQ(c.layer_count, 2u);
    EXPECT_EQ(c.layer_struct_stride, 96u);
    EXPECT_EQ(c.init_func, 0x80035000u);
    EXPECT_EQ(c.packet_cap, 500u);

    ASSERT_EQ(c.draw_distance_clamps.size(), 2u);
    EXPECT_EQ(c.draw_distance_clamps[0].address, 0x80018000u);
    EXPECT_EQ(c.draw_distance_clamps[0].expected, 0x00021080u);
    EXPECT_EQ(c.draw_distance_clamps[0].reg, 2u);
    EXPECT_EQ(c.draw_distance_clamps[0].max, 4096);
    EXPECT_EQ(c.draw_distance_clamps[1].reg, 5u);
    // Negative limits are valid, so max has to stay a signed value.
    EXPECT_EQ(c.draw_distance_clamps[1].max, -1);
}

// Changes the first occurrence and throws when there is none. Without the throw, a reworded
// fixture would leave the text as it was, and a test that expects equal results would pass without
// testing anything.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("fixture text lacks " + from);
    return text.replace(at, from.size(), to);
}

}  // namespace

TEST(GameConfigLoad, ReferenceFileFillsEveryField) {
    Project p;
    // All four layout keys are given, so the (absent) executable is never opened.
    expect_reference(p.load(kReference), p.dir.path);
}

TEST(GameConfigLoad, ProgramTableStandsInForGame) {
    Project p;
    // Renaming the header alone must give the same result in every field that is compared.
    expect_reference(p.load(replace_once(kReference, "[game]", "[program]")), p.dir.path);
    // With both tables, [game] wins.
    const GameConfig both = p.load(with_rest("[program]\nname = 'Other'\nexe = 'X'\n"));
    EXPECT_EQ(both.name, "T");
}

// The fingerprint has to depend on which sites the configuration names and not on how they are
// written. The first part changes the writing in several ways at once and expects the same number;
// the last part adds a real difference.
TEST(GameConfigLoad, FingerprintIgnoresOrderRepeatsAliasesAndPatchTexts) {
    Project p;
    const uint32_t reference = game_config_sites_fingerprint(p.load(kReference));
    // The same two addresses in reverse order, with the second one repeated.
    std::string variant = replace_once(kReference, R"(bias_sites = ["0x80020000", "0x80020004"])",
                                       R"(bias_sites = ["0x80020004", "0x80020000", "0x80020004"])");
    // 0xA0010020 and 0x80010020 are both physical 0x00010020.
    variant = replace_once(variant, R"(address = "0xA0010020")", R"(address = "0x80010020")");
    // The id and the note describe a patch without changing what it does, so neither may count.
    variant = replace_once(variant, R"(id = "fix-a")", R"(id = "renamed")");
    variant = replace_once(variant, R"(note = "first")", R"(note = "other words")");
    EXPECT_EQ(game_config_sites_fingerprint(p.load(variant)), reference);
    // The counterpart to the check above: a fingerprint that never changed would pass that one.
    // The explicit list takes the place of the hot_funcs that the flag alone would select. Its
    // line follows a [recompiler] key, so it stays in that table.
    const std::string more = replace_once(kReference, "load_charge_batch = true",
                                          "load_charge_batch = true\nload_charge_batch_funcs = ['1', '1']");
    EXPECT_NE(game_config_sites_fingerprint(p.load(more)), reference);
}

TEST(GameConfigLoad, AbsentSectionsGiveTheirDefaults) {
    Project p;
    // The smallest text of the helpers: the layout keys are there, so no executable is probed, and
    // [recompiler] has nothing but seeds.
    const GameConfig c = p.load(kGame + kRecompiler);
    EXPECT_EQ(c.players, 1);
    EXPECT_FALSE(c.has_disc_crc);
    EXPECT_TRUE(c.discs.empty());
    EXPECT_TRUE(c.local_viewport.empty() && c.local_viewport_width_sites.empty());
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    // Joined to the project root like a path given by key.
    EXPECT_EQ(c.out_dir, p.dir.path / "generated");
    EXPECT_EQ(c.out_stem, "GAME");
    EXPECT_TRUE(c.bios_thunks.empty() && c.bios_config.empty());
    EXPECT_FALSE(c.offer_vulkan);
    // These two are on unless the file turns them off, unlike most other switches of the same
    // table.
    EXPECT_TRUE(c.offer && c.native_wide);
    EXPECT_EQ(c.auto_ui_anchor, 0);
    EXPECT_EQ(c.auto_ui_size, 0);
    // Built-in immediates, used as long as the key is absent. An empty list in the file is
    // something else and replaces them, as a row of the next test shows.
    EXPECT_EQ(c.screen_w_imms, (U{0x140, 0x141}));
    EXPECT_EQ(c.screen_h_imms, (U{0xE0, 0xF1}));
    // The bg2d values below are in place even though the file has no [widescreen.bg2d] table.
    EXPECT_EQ(c.layer_base, 0x800971F8u);
    EXPECT_EQ(c.ring_base, 0x800A21B8u);
    EXPECT_EQ(c.map_size_addr, 0x800CD338u);
    EXPECT_EQ(c.layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(c.ring_cols, 64u);
    EXPECT_EQ(c.layer_count, 3u);
    EXPECT_EQ(c.layer_struct_stride, 84u);
    EXPECT_EQ(c.packet_cap, 1000u);
    // An address of 0 stands for no cone; the list of sites is then empty as well.
    EXPECT_EQ(c.aspect_cone.forward_addr, 0u);
    EXPECT_TRUE(c.aspect_cone_sites.empty() && c.masked_reject.empty() && c.draw_distance_clamps.empty());
}

// Values at the edges of their rules that load.
TEST(GameConfigLoad, AcceptedEdgeValues) {
    // A row brings its own check as a function, because the rows look at different fields. what
    // labels its failures.
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const GameConfig&)> check;
    };
    // Takes several limits at once: offset 65535, registers 0 and 31, capacities 1 and 32767. With
    // a capacity of 1 the reserve has to be 0, as it must be smaller than each capacity. The text
    // ends inside the cone's table, so the row that uses it can append further keys.
    const std::string cone =
        "[widescreen.cull.aspect_cone]\nforward_addr = '0x800F0000'\nobject_type_offset = 65535\n"
        "object_reg = 0\nx_reg = 31\nz_reg = 1\ny_reg = 2\nqueue_count_addrs = ['0', '2', '4']\n"
        "queue_capacities = [1, 2, 32767]\nqueue_type_masks = ['1', '2', '4']\n";
    // Exactly as many sites as are allowed. The addresses run in steps of 4 from 0x80100000 to
    // 0x801003FC, so none is repeated or unaligned, and 0x14400001 is a BNE of register 2 against
    // zero, as the rule asks.
    std::string masked256 = "[widescreen.cull]\n";
    for (int i = 0; i < 256; ++i)
        masked256 += fmt::format("[[widescreen.cull.masked_reject]]\naddress = '0x{:08X}'\nexpected = '0x14400001'\n"
                                 "reject_mask = '1'\n", 0x80100000 + 4 * i);
    // Several rows have a partner among the refused texts that lies one step further. 256 guard
    // pixels and masked sites load and 257 do not; an edge scale of 100 or 400 loads, 99 or 401
    // does not; 0xA07FFFFC is the last word accepted as a mod site, while 0x80800000, just past
    // that range, is refused.
    const Case cases[] = {
        {"local_viewport in capitals, empty aspect without a viewport",
         with_rest("[netplay]\nlocal_viewport_aspect = ''\n"), [](const GameConfig& c) {
             // An empty aspect counts as not set, so the rule that an aspect requires
             // local_viewport does not apply.
             EXPECT_EQ(c.local_viewport_aspect, "");
         }},
        {"absent renderer stays empty", with_rest("[netplay]\nlocal_viewport = 'VERTICAL_SPLIT'\n"),
         [](const GameConfig& c) {
             EXPECT_EQ(c.local_viewport, "vertical_split");
             // Leaving the renderer out is allowed, whereas writing it as an empty string is
             // refused.
             EXPECT_EQ(c.local_viewport_renderer, "");
         }},
        {"no vsync_query address: the horizon keys are not read",
         with_rest("[load_accel.vsync_query]\nevent_horizon_any = true\nevent_horizon_sites = ['0x1']\n"),
         [](const GameConfig& c) {
             // None of the five addresses of the table is set, so the query is off as a whole and
             // the rest of the table is ignored, flag and sites alike.
             EXPECT_FALSE(c.event_horizon_any);
             EXPECT_TRUE(c.event_horizon_sites.empty());
         }},
        {"load_charge_batch off keeps the list empty", with("", "hot_funcs = ['0x80010000']\n", ""),
         [](const GameConfig& c) { EXPECT_TRUE(c.load_charge_batch_funcs.empty()); }},
        {"explicit load_charge_batch_funcs win over hot_funcs",
         with("", "hot_funcs = ['1']\nload_charge_batch = true\nload_charge_batch_funcs = ['2', '2']\n", ""),
         [](const GameConfig& c) { EXPECT_EQ(c.load_charge_batch_funcs, (U{2, 2})); }},
        {"out_stem of game.bin", replace_once(kGame, "GAME.EXE", "game.bin") + kRecompiler,
         [](const GameConfig& c) { EXPECT_EQ(c.out_stem, "game"); }},
        {"out_stem of game.elf", replace_once(kGame, "GAME.EXE", "game.elf") + kRecompiler,
         [](const GameConfig& c) { EXPECT_EQ(c.out_stem, "game.elf"); }},
        {"out_stem of a path written with backslashes", replace_once(kGame, "GAME.EXE", "bin\\Game.Exe") + kRecompiler,
         [](const GameConfig& c) { EXPECT_EQ(c.out_stem, "Game"); }},
        {"out_stem key", with("", "out_stem = 'main'\n", ""), [](const GameConfig& c) { EXPECT_EQ(c.out_stem, "main"); }},
        {"rom when exe is absent, one disc", replace_once(kGame, "exe = ", "disc = 'a.cue'\nrom = ") + kRecompiler,
         [](const GameConfig& c) {
             // rom fills the same field as exe.
             EXPECT_EQ(c.exe.filename(), "GAME.EXE");
             // The single key disc gives a list of one, so users of the configuration need to look
             // at discs alone.
             EXPECT_EQ(c.discs.size(), 1u);
             EXPECT_EQ(c.discs[0].filename(), "a.cue");
         }},
        {"mod sites in KUSEG and KSEG0", with("", "mod_instruction_sites = ['0x00010000', '0xA07FFFFC']\n", ""),
         [](const GameConfig& c) { EXPECT_EQ(c.mod_instruction_sites, (U{0x00010000, 0xA07FFFFC})); }},
        {"textured edge scale 100", with_rest("[widescreen]\nnw_textured_edge_scale = 100\n"),
         [](const GameConfig& c) { EXPECT_EQ(c.nw_textured_edge_scale, 100); }},
        {"textured edge scale 400 and 0", with_rest("[widescreen]\nnw_textured_edge_scale = 400\n"),
         [](const GameConfig& c) { EXPECT_EQ(c.nw_textured_edge_scale, 400); }},
        {"LUI bound with any immediate",
         with_rest("[[widescreen.signed_x_bound]]\naddress = '0x80010000'\nexpected = '0x3C000000'\n"),
         [](const GameConfig& c) { EXPECT_EQ(c.signed_x_bounds.size(), 1u); }},
        {"empty screen_w_imms replaces the built-in values",
         with_rest("[widescreen.cull]\nscreen_w_imms = []\nbias_sites = []\n"), [](const GameConfig& c) {
             // A list that is present but empty is respected, while the key beside it, which is
             // absent, keeps its built-in values. The two cases must not be merged.
             EXPECT_TRUE(c.screen_w_imms.empty());
             EXPECT_EQ(c.screen_h_imms, (U{0xE0, 0xF1}));
         }},
        {"bg2d keys left out keep their defaults", with_rest("[widescreen.bg2d]\nring_cols = 128\ncap_site = '0x10'\n"),
         [](const GameConfig& c) {
             // Defaults apply key by key: setting ring_cols and cap_site leaves the other values
             // of the table alone.
             EXPECT_EQ(c.ring_cols, 128u);
             EXPECT_EQ(c.cap_site, 0x10u);
             EXPECT_EQ(c.packet_cap, 1000u);
             EXPECT_EQ(c.layer_count, 3u);
             EXPECT_EQ(c.layer_base, 0x800971F8u);
             EXPECT_EQ(c.init_func, 0u);
         }},
        {"guard pixels 256", with_rest("[widescreen.cull]\nguard_pixels = 256\nactivation_guard_pixels = 0\n"),
         [](const GameConfig& c) { EXPECT_EQ(c.guard_pixels, 256); }},
        {"256 masked_reject sites", with_rest(masked256),
         [](const GameConfig& c) { EXPECT_EQ(c.masked_reject.size(), 256u); }},
        {"cone limits; wrong-typed find-or-default keys count as absent",
         with_rest(cone + "hysteresis_pixels = 'x'\nqueue_reserve = 0\n[[widescreen.cull.aspect_cone.sites]]\n"
                          "address = '0x80010000'\nexpected = '0x288203FF'\ncosine_threshold = 'no'\n"
                          "queue_guard = 1\n"),
         [](const GameConfig& c) {
             EXPECT_EQ(c.aspect_cone.object_type_offset, 65535u);
             // hysteresis_pixels was written as a string and reads as its default of 0 instead of
             // raising an error.
             EXPECT_EQ(c.aspect_cone.hysteresis_pixels, 0u);
             // A failed ASSERT returns from this lambda, and the loop below goes on with the next
             // row.
             ASSERT_EQ(c.aspect_cone_sites.size(), 1u);
             // cosine_threshold = 'no' is not an integer and counts as absent, so the immediate of
             // 0x288203FF is used: 0x3FF is 1023, the largest threshold allowed.
             EXPECT_EQ(c.aspect_cone_sites[0].cosine_threshold, 1023);
             EXPECT_EQ(c.aspect_cone_sites[0].x_reg, 31);
             // queue_guard = 1 is an integer and not a boolean, so the default holds.
             EXPECT_TRUE(c.aspect_cone_sites[0].queue_guard);
         }},
        {"clamp on a two-source ALU op reading rt",
         with_rest("[[draw_distance.clamp]]\naddress = '0x80010000'\nexpected = '0x00851021'\nreg = 5\n"
                   "max = -2147483648\n"),
         [](const GameConfig& c) { EXPECT_EQ(c.draw_distance_clamps[0].max, INT32_MIN); }},
    };
    Project p;
    for (const Case& k : cases) {
        // Adds the row's label to failures raised inside the check, whose own line does not tell
        // which row was running.
        SCOPED_TRACE(k.what);
        try {
            k.check(p.load(k.text));
        } catch (const std::exception& e) {
            // A refusal is recorded and the remaining rows still run.
            ADD_FAILURE() << "refused: " << e.what();
        }
    }
}

namespace {

// Says which exception a refused text has to raise and how its message is compared. The two kinds
// from the TOML library are recognised by exception type alone, since their wording belongs to the
// library.
enum class Kind {
    AtPath,      // "<path>: " then the message
    Plain,       // the message alone
    TypeError,   // the TOML library's type error
    MissingKey,  // the TOML library's key-not-found error
};

// For TypeError and MissingKey the message stays empty and is not looked at.
struct BadCase {
    std::string text;
    Kind kind;
    std::string message;
};

// An aspect cone with every key valid; `replace` swaps one "key = value" line for another text
// (an empty text drops the key) and `sites` follows the table.
std::string cone(const std::string& key, const std::string& line,
                 const std::string& sites = "[[widescreen.cull.aspect_cone.sites]]\naddress = '0x80010000'\n"
                                            "expected = '0x28820100'\n") {
    // The values fit together: the reserve of 1 is below each capacity of 8, the masks share no
    // bit and the addresses are even. Whatever a row swaps is therefore the one thing wrong. For
    // example, a capacity of 1 no longer exceeds the reserve, and a mask of 0x5 shares bits with
    // 0x1 and 0x4.
    const std::pair<const char*, const char*> base[] = {
        {"forward_addr", "'0x800F0000'"}, {"object_type_offset", "4"}, {"object_reg", "4"}, {"x_reg", "5"},
        {"z_reg", "6"},  {"y_reg", "7"},  {"hysteresis_pixels", "0"}, {"queue_reserve", "1"},
        {"queue_count_addrs", "['0x800F4000', '0x800F4002', '0x800F4004']"},
        {"queue_capacities", "[8, 8, 8]"},   {"queue_type_masks", "['0x1', '0x2', '0x4']"},
    };
    std::string s = "[widescreen.cull.aspect_cone]\n";
    for (const auto& [k, v] : base) {
        // cone("y_reg", "") leaves y_reg out, which gives the missing-key rows. An empty key
        // matches no entry, so cone("", "") keeps the whole table.
        if (key == k) s += line.empty() ? "" : line + "\n";
        else s += std::string(k) + " = " + v + "\n";
    }
    return with_rest(s + sites);
}

// A valid cone with one site under test. The comparison has to be signed, so SLTIU (0x2C820100)
// and SLTU (0x0085102B) are refused. SLT (0x0085102A) is refused without a cosine_threshold, and
// 0x28820400 because its immediate, 1024, is one above the limit.
std::string cone_site(const std::string& body) {
    return cone("", "", "[[widescreen.cull.aspect_cone.sites]]\n" + body);
}

// All three values are passed as text, so a row can spoil any of them. 0x14430003, for instance,
// is a BNE of register 2 against register 3, while the rule wants register zero on that side.
std::string masked(const char* address, const char* expected, const char* mask) {
    return fmt::format("[[widescreen.cull.masked_reject]]\naddress = '{}'\nexpected = '{}'\nreject_mask = '{}'\n",
                       address, expected, mask);
}

// One element of an array of tables. Joining two results gives two elements of the same array,
// which is how the rows for duplicate addresses are made.
std::string entry(const char* table, const std::string& body) { return "[[" + std::string(table) + "]]\n" + body; }

// Most rows take a text that would load and spoil one value in it. The strings made first are
// those that need a loop or are shared by many rows.
std::vector<BadCase> bad_cases() {
    // The executable named here does not exist, so its header cannot supply the layout. The first
    // row that uses this lacks load_address; the second gives that key and then lacks text_size.
    const std::string no_layout = "[game]\nname = 'T'\nexe = 'missing.exe'\n";
    // Seventeen sites are one too many. They are unaligned as well, and the row expects the
    // message about the count, so the count has to be judged before the single addresses.
    std::string sites17 = "local_viewport = 'vertical_split'\nlocal_viewport_renderer = 'projection'\n"
                          "local_viewport_width_sites = [";
    for (int i = 0; i < 17; ++i) sites17 += fmt::format("'0x{:08X}',", 0x80010001 + 4 * i);  // unaligned too
    sites17 += "]\n";
    // One entry more than the limit of 256, each valid by itself and with an address of its own.
    std::string masked257 = "[widescreen.cull]\n";
    for (int i = 0; i < 257; ++i) {
        // The string behind c_str() is a temporary that lives until the end of this statement,
        // long enough because masked copies it into its result.
        masked257 += masked(fmt::format("0x{:08X}", 0x80100000 + 4 * i).c_str(), "0x14400001", "1");
    }
    const std::string np = "[netplay]\n";
    // Has no header and has to follow np. Together they make a valid [netplay] with a viewport and
    // no renderer, the starting point for rows about settings that depend on either.
    const std::string vp = "local_viewport = 'vertical_split'\n";
    // Integers are judged at full width: 4294967396 is 2^32 + 100 and would pass as an edge scale
    // of 100 if it were cut to 32 bits first.
    const std::string ws = "[widescreen]\n";
    // Patches are compared by physical address, so 0x80010000 and 0xA0010000 clash at 0x00010000
    // although their ids differ. Equal ids clash even when the addresses differ.
    const std::string patch = "[[recompiler.patch]]\n";
    // In the rows for the table's arrays the expected word matters as much as the address. A keep
    // site takes the four set-on-less-than forms, a scale site just SLT and SLTU, and an angle
    // site needs a load of 1 to 1023 from register zero: 0x24020400 is 1024 and 0x2402FFFF is -1.
    const std::string cull = "[widescreen.cull]\n";
    // Some rows fix which error wins. '0x8001000G' is readable up to the G, so the complaint is
    // about 'zz' in the other list. The second clamp of the duplicate row also has reg 0, yet the
    // duplicate is reported. A clamp must sit on an ALU instruction that reads its register:
    // 0x00621080 is a shift of register 2 and ignores the 3 in its rs field, 0x3C020001 is an LUI
    // and reads none, and 0x24820001 reads register 4 and writes 2.
    return {
        // [game]
        {kRecompiler, Kind::AtPath, "missing [game] (or [program]) block"},
        {"[game]\nexe = 'x'\n" + kRecompiler, Kind::MissingKey, ""},
        {"[game]\nname = 'T'\n" + kRecompiler, Kind::AtPath, "[game] missing 'exe' or 'rom' field"},
        {with("players = '2'\n", "", ""), Kind::TypeError, ""},
        {replace_once(kGame, "'0x80010000'\nentry_pc", "0x80010000\nentry_pc") + kRecompiler, Kind::TypeError, ""},
        {replace_once(kGame, "entry_pc = '0x80010000'", "entry_pc = 'main'") + kRecompiler, Kind::Plain,
         "config field 'game.entry_pc': expected hex string, got 'main' (stoul: no conversion)"},
        {with("disc_crc = ''\n", "", ""), Kind::Plain,
         "config field 'game.disc_crc': expected hex string, got '' (stoul: no conversion)"},
        {no_layout + kRecompiler, Kind::Plain,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {no_layout + "load_address = '0x80010000'\n" + kRecompiler, Kind::Plain,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"[game]\nname = 'T'\n" + kRecompiler + "[widescreen\n", Kind::Plain, "TOML syntax error in "},
        // [netplay]
        {with_rest(np + "local_viewport = 'Horizontal'\n"), Kind::Plain,
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {with_rest(np + vp + "local_viewport_aspect = '4:3'\n"), Kind::Plain,
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {with_rest(np + "local_viewport_aspect = '16:9'\n"), Kind::Plain,
         "[netplay] local_viewport_aspect requires local_viewport"},
        {with_rest(np + vp + "local_viewport_renderer = ''\n"), Kind::Plain,
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {with_rest(np + "local_viewport_renderer = 'Projection'\n"), Kind::Plain,
         "[netplay] local_viewport_renderer requires local_viewport"},
        {with_rest(np + vp + "local_viewport_renderer = 'native_wide'\nlocal_viewport_width_sites = ['0x80010000']\n"),
         Kind::Plain, "[netplay] local_viewport_width_sites requires projection renderer"},
        {with_rest(np + vp + "local_viewport_width_sites = ['0x80010000']\n"), Kind::Plain,
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {with_rest(np + sites17), Kind::Plain, "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {with_rest(np + vp + "local_viewport_renderer = 'projection'\nlocal_viewport_width_sites = ['0x80800000']\n"),
         Kind::Plain, "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {with_rest(np + vp + "local_viewport_renderer = 'projection'\nlocal_viewport_width_sites = ['0x80010002']\n"),
         Kind::Plain, "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {with_rest(np + vp + "local_viewport_renderer = 'projection'\n"
                             "local_viewport_width_sites = ['0x80010000', '0x00010000']\n"),
         Kind::Plain, "[netplay] duplicate local_viewport_width_sites address"},
        {with_rest(np + vp + "local_viewport_state_addr = '0x80010000'\n"), Kind::Plain,
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {with_rest(np + "local_viewport_state_addr = '1'\nlocal_viewport_state_values = ['1']\n"), Kind::Plain,
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {with_rest(np + vp + "local_viewport_state_addr = '1'\nlocal_viewport_state_values = []\n"), Kind::Plain,
         "[netplay] local_viewport_state_values must not be empty"},
        {with_rest(np + "required_disc_fps = [1]\n"), Kind::TypeError, ""},
        // [recompiler], [data_shards], [load_accel]
        {kGame + "[widescreen]\noffer = true\n", Kind::AtPath, "missing [recompiler] block"},
        {kGame + "[recompiler]\nstrict = true\n", Kind::AtPath, "[recompiler] missing 'seeds' field"},
        {with("", "discovery = 'Reachable'\n", ""), Kind::AtPath,
         "[recompiler].discovery must be 'whole-image' or 'reachable'"},
        {with_rest(patch + "id = ''\naddress = '0x80010002'\nexpected = '0'\nreplacement = '0'\n"), Kind::Plain,
         "recompiler.patch.id must not be empty"},
        {with_rest(patch + "id = 'p'\naddress = '0x80010002'\nexpected = '0'\nreplacement = '0'\n"), Kind::AtPath,
         "recompiler patch 'p' address 0x80010002 is not instruction-aligned"},
        {with_rest(patch + "id = 'p'\naddress = '0x80010000'\nexpected = '0'\nreplacement = '0'\n" + patch +
                   "id = 'p'\naddress = '0x80010004'\nexpected = '0'\nreplacement = '0'\n"),
         Kind::AtPath, "duplicate [[recompiler.patch]] id 'p'"},
        {with_rest(patch + "id = 'p'\naddress = '0x80010000'\nexpected = '0'\nreplacement = '0'\n" + patch +
                   "id = 'q'\naddress = '0xA0010000'\nexpected = '0'\nreplacement = '0'\n"),
         Kind::AtPath, "duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
        {with_rest(patch + "id = 'p'\naddress = '0x80010000'\nexpected = '0'\n"), Kind::MissingKey, ""},
        {with("", "mod_instruction_sites = ['0x80010000', '0xC0000000']\n", ""), Kind::Plain,
         "mod instruction site must be aligned main RAM"},
        {with("", "mod_instruction_sites = ['0x80800000']\n", ""), Kind::Plain,
         "mod instruction site must be aligned main RAM"},
        {with("", "mod_instruction_sites = ['0x80010001']\n", ""), Kind::Plain,
         "mod instruction site must be aligned main RAM"},
        {with("", "hot_funcs = ['0x8001000G']\nmod_function_entry_funcs = ['zz']\n", ""), Kind::Plain,
         "config field 'recompiler.mod_function_entry_funcs': expected hex string, got 'zz' (stoul: no conversion)"},
        {with_rest("[data_shards]\nfuncs = [0x80010000]\n"), Kind::TypeError, ""},
        {with_rest("[load_accel.vsync_query]\nfunc = '0x80010000'\ncounter_addr = '0x80020000'\n"), Kind::AtPath,
         "[load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
         "must be set together"},
        // [widescreen]
        {with_rest(ws + "sprite_tag_funcs = ['0x80010000']\nsprite_anchor_addr = '0'\n"), Kind::AtPath,
         "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {with_rest(ws + "sprite_tag_funcs = ['0x80010000']\n"), Kind::AtPath,
         "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {with_rest(ws + "auto_ui_anchor = 'Edges'\n"), Kind::AtPath,
         "[widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
        {with_rest(ws + "auto_ui_size = 'big'\n"), Kind::AtPath,
         "[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {with_rest(ws + "gameplay_state_values = ['1']\n"), Kind::AtPath,
         "[widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {with_rest(ws + "gameplay_state_addr = '1'\ngameplay_state_values = []\n"), Kind::AtPath,
         "[widescreen] gameplay_state_values must not be empty"},
        {with_rest(ws + "nw_left_hud_packet_hi = '1'\n"), Kind::AtPath,
         "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {with_rest(ws + "nw_left_hud_packet_lo = '0x80100000'\nnw_left_hud_packet_hi = '0x80100000'\n"), Kind::AtPath,
         "[widescreen] nw_left_hud_packet range is empty or reversed"},
        {with_rest(ws + "nw_left_hud_packet_lo = '0x80100000'\nnw_left_hud_packet_hi = '0x00100000'\n"), Kind::AtPath,
         "[widescreen] nw_left_hud_packet range is empty or reversed"},
        {with_rest(ws + "nw_textured_edge_scale = 99\n"), Kind::AtPath,
         "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {with_rest(ws + "nw_textured_edge_scale = 401\n"), Kind::AtPath,
         "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {with_rest(ws + "nw_textured_edge_scale = 4294967396\n"), Kind::AtPath,
         "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {with_rest(entry("widescreen.signed_x_bound", "address = '0x80010000'\nexpected = '0x20020140'\n")), Kind::AtPath,
         "[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {with_rest(entry("widescreen.signed_x_bound", "address = '0x80010000'\nexpected = '0x24620140'\n")), Kind::AtPath,
         "[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {with_rest(entry("widescreen.signed_x_bound", "address = '0x80010000'\nexpected = '0x34000140'\n")), Kind::AtPath,
         "[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {with_rest(entry("widescreen.signed_x_bound", "address = '0x80010000'\nexpected = '0x24020000'\n")), Kind::AtPath,
         "[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {with_rest(entry("widescreen.signed_x_bound", "address = '0x80010000'\nexpected = '0x3C010001'\n") +
                   entry("widescreen.signed_x_bound", "address = '0xA0010000'\nexpected = '0x3C010002'\n")),
         Kind::AtPath, "duplicate [[widescreen.signed_x_bound]] address 0xA0010000"},
        {with_rest("[widescreen.bg2d]\nring_cols = 48\n"), Kind::Plain, "widescreen.bg2d.ring_cols must be a power of two"},
        {with_rest("[widescreen.bg2d]\nring_cols = 0\n"), Kind::Plain,
         "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {with_rest("[widescreen.bg2d]\npacket_cap = 4294967296\n"), Kind::Plain,
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {with_rest("[widescreen.bg2d]\ncount_site = 12\n"), Kind::TypeError, ""},
        {with_rest("[widescreen.backdrop]\nx_sites = ['q']\n"), Kind::Plain,
         "config field 'widescreen.backdrop.x_sites': expected hex string, got 'q' (stoul: no conversion)"},
        {"widescreen = 3\n" + kGame + kRecompiler, Kind::TypeError, ""},
        // [widescreen.cull]
        {with_rest(cull + "clip_edge_width = 0\n"), Kind::AtPath, "[widescreen.cull] clip_edge_width must be 1..1024"},
        {with_rest(cull + "clip_edge_width = 1025\n"), Kind::AtPath, "[widescreen.cull] clip_edge_width must be 1..1024"},
        {with_rest(cull + "range_sites = ['0x80010000', 7]\n"), Kind::TypeError, ""},
        {with_rest(masked("0x80010000", "0x14430003", "1")), Kind::Plain,
         "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {with_rest(masked("0x80010000", "0x14400003", "0")), Kind::Plain,
         "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {with_rest(masked("0x80010002", "0x14400003", "1")), Kind::Plain,
         "masked_reject needs aligned BNE reg,zero and nonzero reject_mask"},
        {with_rest(masked("0x80010000", "0x14400003", "1") + masked("0x00010000", "0x14400003", "2")), Kind::Plain,
         "duplicate masked_reject address"},
        {with_rest(masked257), Kind::Plain, "masked_reject supports at most 256 sites"},
        {with_rest(entry("widescreen.cull.keep", "address = '0x80010000'\nexpected = '0x24020001'\nresult = 0\n")),
         Kind::AtPath, "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {with_rest(entry("widescreen.cull.keep", "address = '0x80010000'\nexpected = '0x2C82000A'\nresult = -1\n")),
         Kind::AtPath, "[[widescreen.cull.keep]] result must be 0 or 1"},
        {with_rest(entry("widescreen.cull.keep", "address = '0x80010001'\nexpected = '0x0043102B'\nresult = 0\n") +
                   entry("widescreen.cull.keep", "address = '0xA0010001'\nexpected = '0x0043102B'\nresult = 1\n")),
         Kind::AtPath, "duplicate [[widescreen.cull.keep]] address 0xA0010001"},
        {with_rest(entry("widescreen.cull.keep", "address = '0x80010000'\nexpected = '0x0043102A'\n")),
         Kind::MissingKey, ""},
        // Values are judged whole: none wraps into range through its low 32 bits.
        {with_rest(entry("widescreen.cull.keep", "address = '0x80010000'\nexpected = '0x2C82000A'\nresult = 4294967296\n")),
         Kind::AtPath, "[[widescreen.cull.keep]] result must be 0 or 1"},
        {with_rest(entry("widescreen.cull.scale",
                         "address = '0x80010000'\nexpected = '0x0043102A'\noperand = 'RT'\nhalf_extent = 1\n")),
         Kind::AtPath, "[[widescreen.cull.scale]] operand must be rs or rt"},
        {with_rest(entry("widescreen.cull.scale",
                         "address = '0x80010000'\nexpected = '0x0043102A'\noperand = 'rs'\nhalf_extent = 0\n")),
         Kind::AtPath, "[[widescreen.cull.scale]] half_extent must be 1..1024"},
        {with_rest(entry("widescreen.cull.scale",
                         "address = '0x80010000'\nexpected = '0x0043102A'\noperand = 'rs'\nhalf_extent = 1025\n")),
         Kind::AtPath, "[[widescreen.cull.scale]] half_extent must be 1..1024"},
        {with_rest(entry("widescreen.cull.scale",
                         "address = '0x80010000'\nexpected = '0x2882000A'\noperand = 'rs'\nhalf_extent = 1024\n")),
         Kind::AtPath, "[[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {with_rest(entry("widescreen.cull.scale",
                         "address = '0x80010000'\nexpected = '0x0043102A'\noperand = 'rs'\nhalf_extent = 1\n") +
                   entry("widescreen.cull.scale",
                         "address = '0x00010000'\nexpected = '0x0043102B'\noperand = 'rt'\nhalf_extent = 2\n")),
         Kind::AtPath, "duplicate [[widescreen.cull.scale]] address 0x00010000"},
        {with_rest(entry("widescreen.cull.angle", "address = '0x80010000'\nexpected = '0x24020400'\n")), Kind::AtPath,
         "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {with_rest(entry("widescreen.cull.angle", "address = '0x80010000'\nexpected = '0x24620100'\n")), Kind::AtPath,
         "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {with_rest(entry("widescreen.cull.angle", "address = '0x80010000'\nexpected = '0x2402FFFF'\n")), Kind::AtPath,
         "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {with_rest(entry("widescreen.cull.angle", "address = '0x80010002'\nexpected = '0x20020100'\n")), Kind::AtPath,
         "cull-angle address 0x80010002 is not instruction-aligned"},
        {with_rest(entry("widescreen.cull.angle", "address = '0x80010000'\nexpected = '0x20020100'\n") +
                   entry("widescreen.cull.angle", "address = '0xA0010000'\nexpected = '0x24020100'\n")),
         Kind::AtPath, "duplicate cull-angle address 0xA0010000"},
        {with_rest(cull + "guard_pixels = 257\n"), Kind::AtPath, "[widescreen.cull] guard_pixels must be in [0, 256]"},
        {with_rest(cull + "guard_pixels = -1\n"), Kind::AtPath, "[widescreen.cull] guard_pixels must be in [0, 256]"},
        {with_rest(cull + "activation_guard_pixels = 4294967296\n"), Kind::AtPath,
         "[widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        // [widescreen.cull.aspect_cone]
        {cone("", "", ""), Kind::AtPath, "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {cone("", "", "sites = []\n"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {cone("object_type_offset", "object_type_offset = 65536"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
        {cone("object_type_offset", "object_type_offset = -1"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
        {cone("object_type_offset", "object_type_offset = 4294967296"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
        {cone("queue_capacities", "queue_capacities = [8, 4294967304, 8]"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {cone("z_reg", "z_reg = 32"), Kind::AtPath, "[widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
        {cone("y_reg", ""), Kind::MissingKey, ""},
        {cone("hysteresis_pixels", "hysteresis_pixels = 257"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {cone("forward_addr", "forward_addr = '0x800F0001'"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"},
        {cone("queue_count_addrs", "queue_count_addrs = ['0', '2']"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] queue_count_addrs must contain exactly three values"},
        {cone("queue_capacities", "queue_capacities = [8, 8]"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] queue_capacities must contain exactly three values"},
        {cone("queue_capacities", "queue_capacities = [8, -8, 8]"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] queue_capacities values must be non-negative"},
        {cone("queue_type_masks", ""), Kind::MissingKey, ""},
        {cone("queue_count_addrs", "queue_count_addrs = ['0', '3', '4']"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"},
        {cone("queue_capacities", "queue_capacities = [8, 0, 8]"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {cone("queue_capacities", "queue_capacities = [8, 8, 32768]"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {cone("queue_capacities", "queue_capacities = [8, 1, 8]"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
        {cone("queue_type_masks", "queue_type_masks = ['0x3', '0x4', '0x5']"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {cone("queue_type_masks", "queue_type_masks = ['0x3', '0x2', '0x8']"), Kind::AtPath,
         "[widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {cone_site("address = '0x80010000'\nexpected = '0x2C820100'\n"), Kind::AtPath,
         "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone_site("address = '0x80010000'\nexpected = '0x0085102B'\n"), Kind::AtPath,
         "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone_site("address = '0x80010000'\nexpected = '0x0085102A'\n"), Kind::AtPath,
         "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone_site("address = '0x80010000'\nexpected = '0x28820400'\n"), Kind::AtPath,
         "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone_site("address = '0x80010000'\nexpected = '0x28820100'\nx_reg = 32\n"), Kind::AtPath,
         "[[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
        {cone_site("address = '0x80010002'\nexpected = '0x28820100'\n"), Kind::AtPath,
         "aspect-cone address 0x80010002 is not instruction-aligned"},
        {cone("", "", "[[widescreen.cull.aspect_cone.sites]]\naddress = '0x80010000'\nexpected = '0x28820100'\n"
                      "[[widescreen.cull.aspect_cone.sites]]\naddress = '0x00010000'\nexpected = '0x28820101'\n"),
         Kind::AtPath, "duplicate aspect-cone address 0x00010000"},
        // [[draw_distance.clamp]]
        {with_rest(entry("draw_distance.clamp", "address = '0x80010002'\nexpected = '0x00021080'\nreg = 2\nmax = 1\n")),
         Kind::AtPath, "draw-distance clamp address 0x80010002 is not instruction-aligned"},
        {with_rest(entry("draw_distance.clamp", "address = '0x80010000'\nexpected = '0x00021080'\nreg = 2\nmax = 1\n") +
                   entry("draw_distance.clamp", "address = '0xA0010000'\nexpected = '0x00021080'\nreg = 0\nmax = 1\n")),
         Kind::AtPath, "duplicate draw-distance clamp address 0xA0010000"},
        {with_rest(entry("draw_distance.clamp", "address = '0x80010000'\nexpected = '0x00021080'\nreg = 0\nmax = 1\n")),
         Kind::AtPath, "draw-distance clamp at 0x80010000: reg must be 1..31"},
        {with_rest(entry("draw_distance.clamp", "address = '0x80010000'\nexpected = '0x00021080'\nreg = 32\nmax = 1\n")),
         Kind::AtPath, "draw-distance clamp at 0x80010000: reg must be 1..31"},
        {with_rest(entry("draw_distance.clamp",
                         "address = '0x80010000'\nexpected = '0x00021080'\nreg = 2\nmax = 2147483648\n")),
         Kind::AtPath, "draw-distance clamp at 0x80010000: max is not a signed 32-bit value"},
        {with_rest(entry("draw_distance.clamp", "address = '0x80010000'\nexpected = '0x00621080'\nreg = 3\nmax = 1\n")),
         Kind::AtPath, "draw-distance clamp at 0x80010000: expected 0x00621080 must be an ALU instruction that reads reg 3"},
        {with_rest(entry("draw_distance.clamp", "address = '0x80010000'\nexpected = '0x3C020001'\nreg = 2\nmax = 1\n")),
         Kind::AtPath, "draw-distance clamp at 0x80010000: expected 0x3C020001 must be an ALU instruction that reads reg 2"},
        {with_rest(entry("draw_distance.clamp", "address = '0x80010000'\nexpected = '0x24820001'\nreg = 2\nmax = 1\n")),
         Kind::AtPath, "draw-distance clamp at 0x80010000: expected 0x24820001 must be an ALU instruction that reads reg 2"},
    };
}

}  // namespace

TEST(GameConfigLoad, EachRefusedValueGivesItsMessage) {
    Project p;
    int row = 0;
    for (const BadCase& k : bad_cases()) {
        // The row number is needed because many rows have the same message or an empty one.
        SCOPED_TRACE(::testing::Message() << "row " << row++ << ": " << k.message);
        write_text_file(p.toml, k.text);
        try {
            game_config_load(p.toml);
            // Reached when nothing was thrown. It throws nothing itself, so the handlers below are
            // not entered.
            ADD_FAILURE() << "accepted";
        } catch (const toml::type_error&) {
            EXPECT_EQ(k.kind, Kind::TypeError);
        } catch (const std::out_of_range&) {
            EXPECT_EQ(k.kind, Kind::MissingKey);
        } catch (const std::exception& e) {
            const std::string what = e.what();
            if (k.kind == Kind::AtPath) {
                // The whole message is compared, path included, so extra words fail as well.
                EXPECT_EQ(what, p.where() + ": " + k.message);
            } else if (k.kind == Kind::Plain && k.message == "TOML syntax error in ") {
                // rfind with position 0 finds the text just at the very start, which makes this a
                // test of the prefix. What follows the path is the parser's own wording and is
                // left open.
                EXPECT_EQ(what.rfind(k.message + p.where() + ": ", 0), 0u) << what;
            } else {
                // A row of a library kind that ends up here was refused with the wrong type of
                // exception.
                EXPECT_EQ(k.kind, Kind::Plain) << what;
                EXPECT_EQ(what, k.message);
            }
        }
    }
}

TEST(GameConfigLoad, MissingFileAndRelativePath) {
    Project p;
    try {
        game_config_load(p.dir.path / "absent.toml");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + (p.dir.path / "absent.toml").string());
    }
    // A folder in place of the file is refused, not read as an empty document.
    fs::create_directories(p.dir.path / "folder.toml");
    try {
        game_config_load(p.dir.path / "folder.toml");
        ADD_FAILURE() << "accepted a folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config is not a regular file: " + (p.dir.path / "folder.toml").string());
    }
    // From here on the file is valid, so the relative name is the one thing under test.
    write_text_file(p.toml, kGame + kRecompiler);
    const fs::path old = fs::current_path();
    // Affects the whole process, so it is changed just for the load. EXPECT_NO_THROW catches an
    // exception from the loader, and the old folder is restored in that case too.
    fs::current_path(p.dir.path);
    GameConfig c;
    EXPECT_NO_THROW(c = game_config_load("game.toml"));
    fs::current_path(old);
    // The stored path is absolute although a bare file name was given, so it stays right after the
    // current folder has changed back.
    EXPECT_EQ(c.config_path, p.toml);
    EXPECT_EQ(c.exe, p.dir.path / "GAME.EXE");
}

namespace {

// Stores v with its lowest byte first, as the EXE header has it: 0x80010000 becomes 00 00 01 80.
// The four bytes from at have to lie inside b, since nothing is checked.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A PS-X EXE whose text is `t_size` bytes, with the given entry point and stack word at 0x38.
std::vector<uint8_t> make_exe(uint32_t t_size, uint32_t pc0, uint32_t stack_word) {
    // The header takes 0x800 bytes and the text follows it. Fields not set below stay zero.
    std::vector<uint8_t> b(0x800 + t_size, 0);
    // Copies the eight letters without the closing zero byte.
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, pc0);
    put32(b, 0x18, 0x80010000);
    put32(b, 0x1C, t_size);
    // A decoy: this word differs from the stack values that the tests expect, so a loader that
    // read 0x30 in place of 0x38 would be noticed.
    put32(b, 0x30, 0x801FFF00);
    put32(b, 0x38, stack_word);
    return b;
}

// layout holds further [game] lines, or is empty so that the header has to supply them. The path
// stands in single quotes, which in TOML means that a backslash in it is not an escape.
std::string game_with_exe(const fs::path& exe, const std::string& layout) {
    return "[game]\nname = 'T'\nexe = '" + exe.string() + "'\n" + layout + kRecompiler;
}

}  // namespace

TEST(GameConfigLoad, ProbesTheExecutableForMissingLayoutKeys) {
    Project p;
    // The fixture tool chain's executable: its text is padded to 2 KB and its stack word at 0x38
    // is zero (it writes the stack to 0x30, which is not the word the loader reads).
    const fs::path fixture = GUEST_DIR "/config_exe_probe.exe";
    const GameConfig c = p.load(game_with_exe(fixture, ""));
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010000u);
    EXPECT_EQ(c.text_size, 0x1000u);
    // The stack word of zero counts as not given, and the built-in default is used.
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);
    EXPECT_EQ(c.out_stem, "config_exe_probe");

    // A text size of 0x1801 rounds up to 0x2000; a non-zero stack word is taken.
    const fs::path odd = p.dir.path / "odd.exe";
    // Entry point and stack word differ from both the load address and the default, so it is clear
    // that they were read from the header.
    write_binary_file(odd, make_exe(0x1801, 0x80010100, 0x801FFE00));
    const GameConfig o = p.load(game_with_exe(odd, ""));
    EXPECT_EQ(o.entry_pc, 0x80010100u);
    // 0x1801 is one byte more than three blocks of 0x800, so a fourth is counted: 4 * 0x800 is
    // 0x2000.
    EXPECT_EQ(o.text_size, 0x2000u);
    EXPECT_EQ(o.stack_base, 0x801FFE00u);
    // Keys win over the header, and are taken as written.
    const GameConfig k = p.load(game_with_exe(odd, "text_size = '0x1801'\nentry_pc = '0x80010200'\n"));
    EXPECT_EQ(k.text_size, 0x1801u);
    EXPECT_EQ(k.entry_pc, 0x80010200u);
    // The key for this one is absent, so it still comes from the header; keys and header are
    // combined value by value.
    EXPECT_EQ(k.load_address, 0x80010000u);

    // An executable that does not read as one counts as absent: entry_pc falls back to the load
    // address and the stack base to its default.
    const fs::path bad = p.dir.path / "bad.exe";
    std::vector<uint8_t> bytes = make_exe(0x800, 0x80010000, 0);
    // Spoils the first letter of the "PS-X EXE" mark and leaves the rest of the header as it was.
    bytes[0] = 'X';
    write_binary_file(bad, bytes);
    // Gives the two layout keys that have no fallback. The entry point expected next is the
    // 0x80020000 of load_address and not the 0x80010000 still in the header, so nothing is taken
    // from a file without its mark.
    const GameConfig b = p.load(game_with_exe(bad, "load_address = '0x80020000'\ntext_size = '0x800'\n"));
    EXPECT_EQ(b.entry_pc, 0x80020000u);
    EXPECT_EQ(b.stack_base, 0x801FFFF0u);
    // A file without the mark and a file that does not exist have to end in the same message. With
    // all layout keys absent, load_address is the one reported.
    for (const fs::path& unreadable : {bad, p.dir.path / "absent.exe"}) {
        try {
            p.load(game_with_exe(unreadable, ""));
            ADD_FAILURE() << "accepted " << unreadable;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
        }
    }
}
