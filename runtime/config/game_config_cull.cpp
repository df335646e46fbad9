// game.toml [widescreen.cull] (plain site lists and the patch-site tables, each entry checked
// against the instruction form its patch needs) and [[draw_distance.clamp]].
#include <set>
#include "runtime/config/game_config_read.h"
#include "runtime/config/widescreen_tables.h"

namespace {

// Opcode values are the top six bits of a MIPS word. Opcode 0x00 covers many instructions and
// needs the low six function bits to tell them apart, so the kFn values below mean something only
// together with kOpSpecial.
constexpr uint32_t kOpSpecial = 0x00, kOpAddi = 0x08, kOpAddiu = 0x09, kOpBne = 0x05, kOpSlti = 0x0A,
                   kOpSltiu = 0x0B;
constexpr uint32_t kFnSlt = 0x2A, kFnSltu = 0x2B;
constexpr size_t kMaxMaskedReject = 256;
constexpr int64_t kMaxGuardPixels = 256;

// Both fields have to match, because in an immediate form the low six bits belong to the constant:
// 0x2442002A ends in 0x2A like SLT, but its opcode is 0x09, an ADDIU with constant 42.
bool is_slt_or_sltu(uint32_t w) {
    return insn_opcode(w) == kOpSpecial && (insn_function(w) == kFnSlt || insn_function(w) == kFnSltu);
}

// The game.toml loader's own test of an ALU instruction that reads general register `reg`.
bool clamp_reads_reg(uint32_t w, uint32_t reg) {
    const uint32_t op = insn_opcode(w);
    // The immediate forms from ADDI to XORI have one source, rs. Their rt is the destination, so a
    // match there is a write and does not count. LUI, 0x0F, falls just outside the range because
    // it reads no register.
    if (op >= 0x08 && op <= 0x0E) return insn_rs(w) == reg;
    if (op != kOpSpecial) return false;
    const uint32_t fn = insn_function(w);
    // SLL, SRL and SRA shift rt by an amount held in the word itself, so rt is their single
    // register input.
    if (fn == 0x00 || fn == 0x02 || fn == 0x03) return insn_rt(w) == reg;
    const bool two_source = fn == 0x04 || fn == 0x06 || fn == 0x07 || (fn >= 0x20 && fn <= 0x2B && fn != 0x28 && fn != 0x29);
    return two_source && (insn_rs(w) == reg || insn_rt(w) == reg);
}

// Entries are checked and appended one by one in file order, so a throw on a later entry leaves
// the earlier ones in c.masked_reject.
void read_masked_reject(GameConfig& c, const toml::value& entries) {
    std::set<uint32_t> seen;
    for (const toml::value& e : config_table_array(entries)) {
        MaskedRejectSite s;
        config_read_site(e, "widescreen.cull.masked_reject", s.address, s.expected);
        s.reject_mask = config_require_hex(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        // The register must be in rs and $zero in rt. 0x14400005, BNE $v0,$zero, passes; the same
        // test written with the operands swapped is refused. With $zero on both sides the branch
        // could never be taken.
        const bool bne_reg_zero = insn_opcode(s.expected) == kOpBne && insn_rt(s.expected) == 0 && insn_rs(s.expected) != 0;
        if ((s.address & 3) != 0 || !bne_reg_zero || s.reject_mask == 0)
            game_config_reject("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
        // The mask drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340 and
        // count as one site.
        if (!seen.insert(s.address & kSiteWordMask).second) game_config_reject("duplicate masked_reject address");
        c.masked_reject.push_back(s);
        // The size is tested after the push, so the 256th entry is still accepted and the 257th
        // throws.
        if (c.masked_reject.size() > kMaxMaskedReject) game_config_reject("masked_reject supports at most 256 sites");
    }
}

// Each entry pairs a compare instruction with a fixed result. address, expected and result are
// required keys, so a missing one throws before the checks on the values begin.
void read_keep(GameConfig& c, const GameConfigSource& src, const toml::value& entries) {
    std::set<uint32_t> seen;
    for (const toml::value& e : config_table_array(entries)) {
        CullKeepSite s;
        config_read_site(e, "widescreen.cull.keep", s.address, s.expected);
        const int64_t result = config_require_int(e, "result");
        const uint32_t op = insn_opcode(s.expected);
        // The four compares write 0 or 1 to their destination, the same two values that result is
        // limited to below.
        if (op != kOpSlti && op != kOpSltiu && !is_slt_or_sltu(s.expected))
            game_config_reject_at(src, "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU");
        // The range is tested on the 64-bit value before it is narrowed; otherwise 4294967296
        // would wrap to 0 and look valid.
        if (result < 0 || result > 1) game_config_reject_at(src, "[[widescreen.cull.keep]] result must be 0 or 1");
        s.result = static_cast<uint32_t>(result);
        if (!seen.insert(s.address & kSitePhysMask).second)
            game_config_reject_at(src, "duplicate [[widescreen.cull.keep]] address 0x{:08X}", s.address);
        c.cull_keep.push_back(s);
    }
}

// An entry names one of the two register sources of a compare. That is why SLTI and SLTIU,
// accepted by read_keep, are refused here: their second operand is a constant in the word, not a
// register.
void read_scale(GameConfig& c, const GameConfigSource& src, const toml::value& entries) {
    std::set<uint32_t> seen;
    for (const toml::value& e : config_table_array(entries)) {
        CullScaleSite s;
        config_read_site(e, "widescreen.cull.scale", s.address, s.expected);
        const std::string operand = toml::find(e, "operand").as_string().str;
        const int64_t half_extent = config_require_int(e, "half_extent");
        // The match is exact and case-sensitive, so "RT" is refused.
        if (operand != "rs" && operand != "rt") game_config_reject_at(src, "[[widescreen.cull.scale]] operand must be rs or rt");
        if (half_extent < 1 || half_extent > 1024)
            game_config_reject_at(src, "[[widescreen.cull.scale]] half_extent must be 1..1024");
        if (!is_slt_or_sltu(s.expected)) game_config_reject_at(src, "[[widescreen.cull.scale]] expected must be SLT/SLTU");
        if (!seen.insert(s.address & kSitePhysMask).second)
            game_config_reject_at(src, "duplicate [[widescreen.cull.scale]] address 0x{:08X}", s.address);
        // A single flag is enough because the text is known by now to be either rs or rt.
        s.operand_is_rt = operand == "rt";
        s.half_extent = static_cast<int32_t>(half_extent);
        c.cull_scale.push_back(s);
    }
}

void read_angle(GameConfig& c, const GameConfigSource& src, const toml::value& entries) {
    std::set<uint32_t> seen;
    for (const toml::value& e : config_table_array(entries)) {
        CullAngleSite s;
        config_read_site(e, "widescreen.cull.angle", s.address, s.expected);
        const uint32_t op = insn_opcode(s.expected);
        const int32_t imm = insn_simm(s.expected);
        // Adding a constant to $zero is a plain constant load. 0x24020155 has opcode 0x09, rs 0
        // and constant 341, so it passes. insn_simm extends the sign, so a field of 0xFFFF reads
        // as -1 and fails the lower bound.
        if (insn_rs(s.expected) != 0 || (op != kOpAddi && op != kOpAddiu) || imm < 1 || imm > 1023) {
            game_config_reject_at(src,
                "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]");
        }
        // Alignment is tested before the duplicate check because kSiteWordMask clears the low two
        // bits: 0x80010002 would otherwise be reported as a duplicate of 0x80010000 instead of as
        // unaligned.
        if (s.address & 3) game_config_reject_at(src, "cull-angle address 0x{:08X} is not instruction-aligned", s.address);
        if (!seen.insert(s.address & kSiteWordMask).second)
            game_config_reject_at(src, "duplicate cull-angle address 0x{:08X}", s.address);
        c.cull_angle.push_back(s);
    }
}

// guard_pixels and activation_guard_pixels: 0..256, a negative value included in the refusal.
void read_guard(const GameConfigSource& src, const toml::value& t, const char* key, int32_t& out) {
    int64_t n = 0;
    // An absent key returns before out is touched, so the value already in the config stays.
    if (!config_read_int(t, key, n)) return;
    if (n < 0 || n > kMaxGuardPixels) game_config_reject_at(src, "[widescreen.cull] {} must be in [0, 256]", key);
    out = static_cast<int32_t>(n);
}

// A screen immediate list: a present key replaces the built-in values.
void read_imms(const toml::value& t, const char* key, std::vector<uint32_t>& out) {
    // The presence test has to come before the clear, or a missing key would wipe the built-in
    // values.
    if (!find_key(t, key)) return;
    out.clear();
    game_config_read_cull_table(t, key, out);
}

}  // namespace

// Both [widescreen] and its cull table are optional, and without them c is left as it was. The
// plain lists are read first, then the patch-site tables, then the single settings; with several
// errors in one file, this order decides which is reported.
void game_config_read_cull(GameConfig& c, const GameConfigSource& src, const toml::value& root) {
    const toml::value* ws = config_find_table(root, "widescreen");
    const toml::value* cull = ws ? config_find_table(*ws, "cull") : nullptr;
    if (!cull) return;
    const toml::value& t = *cull;
    // Each row ties a key to a vector inside c, so the loop below fills the config in place. A
    // further plain list needs just one more row.
    const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
        {"bias_sites", &c.bias_sites},         {"bias_lower_sites", &c.bias_lower_sites},
        {"range_sites", &c.range_sites},       {"a1_sites", &c.a1_sites},
        {"screen_x_sites", &c.screen_x_sites}, {"slti_sites", &c.slti_sites},
        {"slti_lower_sites", &c.slti_lower_sites}, {"bltz_sites", &c.bltz_sites},
        {"negsub_sites", &c.negsub_sites},     {"vxrange_sites", &c.vxrange_sites},
        {"depth_sites", &c.depth_sites},       {"plane_nx_sites", &c.plane_nx_sites},
        {"xclip_load_sites", &c.xclip_load_sites}, {"nclip_keep_sites", &c.nclip_keep_sites},
        {"nclip_exact_sites", &c.nclip_exact_sites}, {"branch_keep_sites", &c.branch_keep_sites},
        {"bgez_sites", &c.bgez_sites},         {"clip_edge_x_load_sites", &c.clip_edge_x_load_sites},
    };
    for (const auto& [key, list] : lists) game_config_read_cull_table(t, key, *list);

    int64_t width = 0;
    // The width is checked and stored only when the key is present, so without it
    // c.clip_edge_width keeps its earlier value.
    if (config_read_int(t, "clip_edge_width", width)) {
        if (width < 1 || width > 1024) game_config_reject_at(src, "[widescreen.cull] clip_edge_width must be 1..1024");
        c.clip_edge_width = static_cast<int32_t>(width);
    }
    // These four keys hold arrays of tables, so they are looked up with find_key.
    // config_find_table would fail on them with a type error, since it insists on a single table,
    // as aspect_cone is.
    if (const toml::value* v = find_key(t, "masked_reject")) read_masked_reject(c, *v);
    if (const toml::value* v = find_key(t, "keep")) read_keep(c, src, *v);
    if (const toml::value* v = find_key(t, "scale")) read_scale(c, src, *v);
    if (const toml::value* v = find_key(t, "angle")) read_angle(c, src, *v);
    if (const toml::value* v = config_find_table(t, "aspect_cone")) game_config_read_aspect_cone_table(c, src, *v);
    read_guard(src, t, "guard_pixels", c.guard_pixels);
    read_guard(src, t, "activation_guard_pixels", c.activation_guard_pixels);
    read_imms(t, "screen_w_imms", c.screen_w_imms);
    read_imms(t, "screen_h_imms", c.screen_h_imms);
    config_read_bool(t, "auto_screen_x", c.auto_screen_x);
    config_read_bool(t, "auto_backdrop", c.auto_backdrop);
}

// Each clamp names an instruction, a register it reads and a signed maximum. The checks run from
// the address to the register to the instruction, and the entry is stored only after the last of
// them.
void game_config_read_draw_distance(GameConfig& c, const GameConfigSource& src, const toml::value& root) {
    const toml::value* dd = config_find_table(root, "draw_distance");
    // When the outer table is missing this yields null as well, so one test below covers both
    // cases.
    const toml::value* clamps = dd ? find_key(*dd, "clamp") : nullptr;
    if (!clamps) return;
    std::set<uint32_t> seen;
    for (const toml::value& e : config_table_array(*clamps)) {
        DrawDistanceClamp s;
        config_read_site(e, "draw_distance.clamp", s.address, s.expected);
        const int64_t reg = config_require_int(e, "reg");
        const int64_t max = config_require_int(e, "max");
        if (s.address & 3)
            game_config_reject_at(src, "draw-distance clamp address 0x{:08X} is not instruction-aligned", s.address);
        if (!seen.insert(s.address & kSiteWordMask).second)
            game_config_reject_at(src, "duplicate draw-distance clamp address 0x{:08X}", s.address);
        // Register 0 is excluded because $zero reads as 0 whatever is written to it. The test also
        // has to precede the cast below, where a negative number would turn into a large unsigned
        // one.
        if (reg < 1 || reg > 31) game_config_reject_at(src, "draw-distance clamp at 0x{:08X}: reg must be 1..31", s.address);
        // max arrives as a 64-bit integer, so it can be compared with the 32-bit limits before
        // narrowing: -2147483648 passes and 2147483648 is refused.
        if (max < INT32_MIN || max > INT32_MAX)
            game_config_reject_at(src, "draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", s.address);
        s.reg = static_cast<uint32_t>(reg);
        s.max = static_cast<int32_t>(max);
        // The register has to be an input of the instruction. 0x28621000 is SLTI $v0,$v1,0x1000:
        // reg 3 passes, while reg 2 is refused because $v0 is only written. Loads and branches
        // fail for any register.
        if (!clamp_reads_reg(s.expected, s.reg)) {
            game_config_reject_at(src,
                "draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads reg {}",
                s.address, s.expected, s.reg);
        }
        c.draw_distance_clamps.push_back(s);
    }
}
