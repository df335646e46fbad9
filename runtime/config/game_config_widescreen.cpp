// game.toml [widescreen]: forced 2D decisions, UI squash, left-HUD packets, screen-edge sites,
// and the streamed 2D background (bg2d), backdrop and sky-dome call sites.
#include <set>
#include "runtime/config/game_config_read.h"
#include "runtime/config/widescreen_tables.h"

namespace {

// Each of these three can put a constant into a register: LUI the upper half, ADDIU and ORI a
// 16-bit value when their source is $zero.
constexpr uint32_t kOpAddiu = 0x09, kOpOri = 0x0D, kOpLui = 0x0F;

// An exact text among the accepted ones, stored as its index.
bool text_code(const std::string& text, const char* first, const char* second, uint8_t& out) {
    // The comparison is case-sensitive. On a miss out is left alone and false is returned, and the
    // caller then rejects the text.
    if (text == first) out = 0;
    else if (text == second) out = 1;
    else return false;
    return true;
}

// Accepts the instructions that load a screen edge as a constant and refuses those that compute
// with a register. Sites are stored in file order.
void read_signed_x_bounds(GameConfig& c, const GameConfigSource& src, const toml::value& entries) {
    std::set<uint32_t> seen;
    for (const toml::value& e : config_table_array(entries)) {
        SignedXBoundSite s;
        config_read_site(e, "widescreen.signed_x_bound", s.address, s.expected);
        const uint32_t op = insn_opcode(s.expected);
        if (op != kOpLui && op != kOpOri && op != kOpAddiu)
            game_config_reject_at(src, "[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI");
        // LUI has no source register and supplies only the upper half of a value, so the field
        // checks below apply to the other two forms alone.
        if (op != kOpLui) {
            // Only with $zero as source is the result the constant itself. 0x24020140 loads 320
            // into $v0 and passes; 0x24420140 adds 320 to $v0 and is refused.
            if (insn_rs(s.expected) != 0)
                game_config_reject_at(src, "[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero");
            // Writes to $zero are discarded, so such an instruction would hold no bound at all.
            if (insn_rt(s.expected) == 0)
                game_config_reject_at(src, "[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero");
            if (insn_imm(s.expected) == 0) {
                game_config_reject_at(src,
                    "[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge");
            }
        }
        // The segment bits are masked off first, so one instruction listed through two aliases is
        // refused.
        if (!seen.insert(s.address & kSitePhysMask).second)
            game_config_reject_at(src, "duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", s.address);
        c.signed_x_bounds.push_back(s);
    }
}

// Four keys, layer_base to layer_stride_addr, are read only if present and otherwise keep their
// value in c. The rest are passed to the shared lookup whether or not they are written.
void read_bg2d(GameConfig& c, const toml::value& t) {
    c.count_site = game_config_read_bg2d(t, "count_site");
    c.startcol_site = game_config_read_bg2d(t, "startcol_site");
    c.startx_site = game_config_read_bg2d(t, "startx_site");
    c.stream_left_site = game_config_read_bg2d(t, "stream_left_site");
    c.stream_right_site = game_config_read_bg2d(t, "stream_right_site");
    c.bufbase_site = game_config_read_bg2d(t, "bufbase_site");
    c.cap_site = game_config_read_bg2d(t, "cap_site");
    if (find_key(t, "layer_base")) c.layer_base = game_config_read_bg2d(t, "layer_base");
    if (find_key(t, "ring_base")) c.ring_base = game_config_read_bg2d(t, "ring_base");
    if (find_key(t, "map_size_addr")) c.map_size_addr = game_config_read_bg2d(t, "map_size_addr");
    if (find_key(t, "layer_stride_addr")) c.layer_stride_addr = game_config_read_bg2d(t, "layer_stride_addr");
    c.ring_cols = game_config_read_bg2d_u32(t, "ring_cols", 64);
    c.layer_count = game_config_read_bg2d_u32(t, "layer_count", 3);
    c.layer_struct_stride = game_config_read_bg2d_u32(t, "layer_struct_stride", 84);
    c.packet_cap = game_config_read_bg2d_u32(t, "packet_cap", 1000);
    // The ring index wraps with a mask.
    if (c.ring_cols & (c.ring_cols - 1)) game_config_reject("widescreen.bg2d.ring_cols must be a power of two");
    c.init_func = game_config_read_bg2d(t, "init_func");
}

}  // namespace

// Reads the settings written directly under [widescreen]; the bg2d, backdrop and dome sub-tables
// are left to game_config_read_widescreen_extras. A file without the table leaves c unchanged.
void game_config_read_widescreen(GameConfig& c, const GameConfigSource& src, const toml::value& root) {
    const toml::value* ws = config_find_table(root, "widescreen");
    if (!ws) return;
    const toml::value& t = *ws;
    config_read_hex_list(t, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", c.sprite_tag_funcs);
    config_read_hex(t, "sprite_anchor_addr", "widescreen.sprite_anchor_addr", c.sprite_anchor_addr);
    // An address of 0 stands for not set, so a sprite_anchor_addr written as zero is refused just
    // like a missing one.
    if (!c.sprite_tag_funcs.empty() && c.sprite_anchor_addr == 0)
        game_config_reject_at(src, "[widescreen] sprite_tag_funcs requires sprite_anchor_addr");
    config_read_bool(t, "hud_sprt_squash", c.hud_sprt_squash);
    config_read_bool(t, "auto_ui_squash", c.auto_ui_squash);
    std::string text;
    // The short-circuit keeps text_code from running without the key, so the default anchor stays.
    // It matters for auto_ui_size too, because text may still hold this key's value by then.
    if (config_read_string(t, "auto_ui_anchor", text) && !text_code(text, "edges", "in_place", c.auto_ui_anchor))
        game_config_reject_at(src, "[widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", text);
    if (config_read_string(t, "auto_ui_size", text) && !text_code(text, "original", "proportional", c.auto_ui_size)) {
        game_config_reject_at(src, "[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"",
                              text);
    }
    config_read_bool(t, "full_2d", c.full_2d);
    config_read_bool(t, "gte_game_mode", c.gte_game_mode);
    config_read_bool(t, "precise_nclip", c.precise_nclip);

    const bool has_state_addr = find_key(t, "gameplay_state_addr") != nullptr;
    // Address and values describe one condition, so the test fails when just one of them is
    // written.
    if (has_state_addr != (find_key(t, "gameplay_state_values") != nullptr))
        game_config_reject_at(src, "[widescreen] gameplay_state_addr and gameplay_state_values must be set together");
    if (has_state_addr) {
        config_read_hex(t, "gameplay_state_addr", "widescreen.gameplay_state_addr", c.gameplay_state_addr);
        config_read_hex_list(t, "gameplay_state_values", "widescreen.gameplay_state_values", c.gameplay_state_values);
        // A key that is present may still hold an empty array, which the pairing test cannot see.
        if (c.gameplay_state_values.empty())
            game_config_reject_at(src, "[widescreen] gameplay_state_values must not be empty");
    }
    config_read_bool(t, "native_wide", c.native_wide);
    config_read_bool(t, "nw_hud_corners", c.nw_hud_corners);

    const bool has_lo = find_key(t, "nw_left_hud_packet_lo") != nullptr;
    if (has_lo != (find_key(t, "nw_left_hud_packet_hi") != nullptr))
        game_config_reject_at(src, "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together");
    if (has_lo) {
        config_read_hex(t, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo", c.nw_left_hud_packet_lo);
        config_read_hex(t, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi", c.nw_left_hud_packet_hi);
        // lo must be strictly below hi; equal bounds are refused as an empty range. The values are
        // compared as full 32-bit numbers, segment bits included, so both ends should be written
        // in the same segment.
        if (c.nw_left_hud_packet_lo >= c.nw_left_hud_packet_hi)
            game_config_reject_at(src, "[widescreen] nw_left_hud_packet range is empty or reversed");
    }

    config_read_bool(t, "nw_backdrop", c.nw_backdrop);
    config_read_bool(t, "clear_reveal", c.clear_reveal);
    config_read_bool(t, "nw_flat_backdrop", c.nw_flat_backdrop);
    config_read_bool(t, "nw_phase_backdrop", c.nw_phase_backdrop);
    config_read_bool(t, "nw_textured_edges", c.nw_textured_edges);
    int64_t scale = 0;
    // 0 is accepted besides the range, so 0, 100 and 400 pass while 99 and 401 are refused. An
    // absent key skips the test.
    if (config_read_int(t, "nw_textured_edge_scale", scale) && scale != 0 && (scale < 100 || scale > 400))
        game_config_reject_at(src, "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
    // This assignment is unconditional, so an absent key stores 0, whereas most settings here keep
    // the value they had.
    c.nw_textured_edge_scale = static_cast<int32_t>(scale);
    config_read_bool(t, "nw_full_mirror", c.nw_full_mirror);
    // The bounds form an array of tables, which config_find_table would refuse, so the plain
    // lookup is used and the reader checks the type.
    if (const toml::value* bounds = find_key(t, "signed_x_bound")) read_signed_x_bounds(c, src, *bounds);
    config_read_bool(t, "offer", c.offer);
    config_read_bool(t, "offer_ultrawide", c.offer_ultrawide);
    config_read_bool(t, "adaptive_view", c.adaptive_view);
}

// The three sub-tables are independent of one another and each may be missing. Only bg2d has rules
// between its values here; the other two are plain address lists.
void game_config_read_widescreen_extras(GameConfig& c, const toml::value& root) {
    const toml::value* ws = config_find_table(root, "widescreen");
    if (!ws) return;
    if (const toml::value* bg2d = config_find_table(*ws, "bg2d")) read_bg2d(c, *bg2d);
    // Both lists are optional within the table and are appended to what c already holds, in array
    // order.
    if (const toml::value* backdrop = config_find_table(*ws, "backdrop")) {
        config_read_hex_list(*backdrop, "x_sites", "widescreen.backdrop.x_sites", c.backdrop_x_sites);
        config_read_hex_list(*backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs",
                             c.backdrop_unsquash_funcs);
    }
    // A dome table without call_sites is valid and adds nothing.
    if (const toml::value* dome = config_find_table(*ws, "dome"))
        config_read_hex_list(*dome, "call_sites", "widescreen.dome.call_sites", c.dome_call_sites);
}
