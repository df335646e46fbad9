// game.toml [widescreen.cull.aspect_cone]: the guest inputs of a title's view-cone cull test, its
// three object queues and the cosine compares to widen.
#include <set>
#include "runtime/config/game_config_read.h"
#include "runtime/config/widescreen_tables.h"

namespace {

// Opcode 0 covers many register instructions, so an SLT needs its low bits tested as well, while
// SLTI is known by its opcode alone.
constexpr uint32_t kOpSpecial = 0x00, kOpSlti = 0x0A;
constexpr int64_t kMaxCapacity = 32767;

// An integer key whose value of another TOML type counts as absent.
int64_t int_or(const toml::value& t, const char* key, int64_t fallback) {
    // A key of the wrong type raises no error here: queue_reserve = "8" is a string and yields the
    // fallback 0.
    const toml::value* v = find_key(t, key);
    return v && v->is_integer() ? v->as_integer() : fallback;
}

bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// The values stay 64 bits wide so that check_queues can test them before the caller narrows them
// to int32_t.
void read_capacities(const GameConfigSource& src, const toml::value& cone, std::array<int64_t, 3>& out) {
    const std::vector<toml::value>& values = toml::find(cone, "queue_capacities").as_array();
    if (values.size() != 3)
        game_config_reject_at(src, "[widescreen.cull.aspect_cone] {} must contain exactly three values", "queue_capacities");
    for (size_t i = 0; i < 3; ++i) {
        out[i] = values[i].as_integer();
        // Zero passes this test and is refused later by the lower bound of 1 in check_queues.
        if (out[i] < 0)
            game_config_reject_at(src, "[widescreen.cull.aspect_cone] {} values must be non-negative", "queue_capacities");
    }
}

// Needs the reserve, count addresses and type masks already stored in the record. All tests for
// one queue run before the next queue's, which decides the error reported first.
void check_queues(const GameConfigSource& src, const AspectConeConfig& a, const std::array<int64_t, 3>& capacities) {
    for (int q = 0; q < 3; ++q) {
        if (a.queue_count_addrs[q] & 1)
            game_config_reject_at(src, "[widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned");
        if (!in_range(capacities[q], 1, kMaxCapacity))
            game_config_reject_at(src, "[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]");
        // Equality is refused too: a reserve of 256 needs a capacity of at least 257.
        if (int64_t(a.queue_reserve) >= capacities[q])
            game_config_reject_at(src, "[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity");
        // Each queue is compared with those before it. Masks 1, 2 and 3 fail at the third queue,
        // since (1 | 2) & 3 is not zero. A zero mask overlaps nothing and passes.
        const bool overlap = (q == 1 && (a.queue_type_masks[0] & a.queue_type_masks[1]) != 0) ||
                             (q == 2 && ((a.queue_type_masks[0] | a.queue_type_masks[1]) & a.queue_type_masks[2]) != 0);
        if (overlap) game_config_reject_at(src, "[widescreen.cull.aspect_cone] queue_type_masks must not overlap");
    }
}

// Runs after the caller has stored the table's registers, because each site reads its own
// registers alongside them.
void read_sites(GameConfig& c, const GameConfigSource& src, const toml::value& cone) {
    const toml::value* sites = find_key(cone, "sites");
    if (!sites || sites->as_array().empty())
        game_config_reject_at(src, "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry");
    const AspectConeConfig& a = c.aspect_cone;
    std::set<uint32_t> seen;
    for (const toml::value& e : config_table_array(*sites)) {
        AspectConeSiteConfig s;
        config_read_site(e, "widescreen.cull.aspect_cone.sites", s.address, s.expected);
        const bool slti = insn_opcode(s.expected) == kOpSlti;
        // The mask 0x7FF takes in the shift-amount field as well as the function code, so that
        // field must be zero. 0x0043102A passes with 0x02A; SLTU, ending in 0x2B, does not.
        const bool slt = insn_opcode(s.expected) == kOpSpecial && (s.expected & 0x7FF) == 0x2A;
        if (!slti && !slt)
            game_config_reject_at(src, "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT");
        // The threshold defaults to the SLTI's own immediate; an SLT compares two registers and
        // has none.
        const int64_t cosine = int_or(e, "cosine_threshold", slti ? int64_t(insn_imm(s.expected)) : -1);
        // An SLT without the key arrives here as -1 and fails. An SLTI with immediate 0x0200
        // passes as 512 without the key.
        if (!in_range(cosine, 1, 1023)) {
            game_config_reject_at(src,
                "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)");
        }
        s.cosine_threshold = static_cast<int32_t>(cosine);
        s.object_reg = static_cast<int32_t>(game_config_read_aspect_cone_sites(e, src.path, "object_reg", a.object_reg));
        s.x_reg = static_cast<int32_t>(game_config_read_aspect_cone_sites(e, src.path, "x_reg", a.x_reg));
        s.z_reg = static_cast<int32_t>(game_config_read_aspect_cone_sites(e, src.path, "z_reg", a.z_reg));
        s.y_reg = static_cast<int32_t>(game_config_read_aspect_cone_sites(e, src.path, "y_reg", a.y_reg));
        const toml::value* guard = find_key(e, "queue_guard");
        // Only a boolean false turns the guard off; queue_guard = 0 is an integer and leaves it
        // on.
        s.queue_guard = guard && guard->is_boolean() ? guard->as_boolean() : true;
        if (s.address & 3)
            game_config_reject_at(src, "aspect-cone address 0x{:08X} is not instruction-aligned", s.address);
        // The set holds masked addresses, so two spellings that differ only in bits the mask drops
        // count as duplicates. The site keeps its address as written.
        if (!seen.insert(s.address & kSiteWordMask).second)
            game_config_reject_at(src, "duplicate aspect-cone address 0x{:08X}", s.address);
        c.aspect_cone_sites.push_back(s);
    }
}

}  // namespace

// Fields are written into the record before later checks have run, so a throw leaves it half
// filled; game_config_load then drops its local record.
void game_config_read_aspect_cone_table(GameConfig& c, const GameConfigSource& src, const toml::value& cone) {
    AspectConeConfig& a = c.aspect_cone;
    a.forward_addr = config_require_hex(cone, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    const int64_t type_offset = config_require_int(cone, "object_type_offset");
    // Braced initialisers are evaluated left to right, so a missing object_reg is reported before
    // a missing x_reg.
    const int64_t regs[4] = {config_require_int(cone, "object_reg"), config_require_int(cone, "x_reg"),
                             config_require_int(cone, "z_reg"), config_require_int(cone, "y_reg")};
    const int64_t hysteresis = int_or(cone, "hysteresis_pixels", 0);
    const int64_t reserve = int_or(cone, "queue_reserve", 0);

    // Every value is tested on its full 64-bit value, so nothing wraps into range.
    if (!in_range(type_offset, 0, 0xFFFF))
        game_config_reject_at(src, "[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]");
    for (int64_t r : regs) {
        // For example, 4294967301 would become register 5 if it were narrowed to 32 bits before
        // this test.
        if (!in_range(r, 0, 31)) game_config_reject_at(src, "[widescreen.cull.aspect_cone] register indices must be in [0, 31]");
    }
    if (!in_range(hysteresis, 0, 256) || !in_range(reserve, 0, 256))
        game_config_reject_at(src, "[widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]");
    if (a.forward_addr & 1)
        game_config_reject_at(src, "[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned");
    a.object_type_offset = static_cast<uint32_t>(type_offset);
    a.object_reg = static_cast<uint32_t>(regs[0]);
    a.x_reg = static_cast<uint32_t>(regs[1]);
    a.z_reg = static_cast<uint32_t>(regs[2]);
    a.y_reg = static_cast<uint32_t>(regs[3]);
    a.hysteresis_pixels = static_cast<uint32_t>(hysteresis);
    a.queue_reserve = static_cast<uint32_t>(reserve);

    game_config_read_aspect_cone(cone, src.path, "queue_count_addrs", a.queue_count_addrs);
    std::array<int64_t, 3> capacities{};
    read_capacities(src, cone, capacities);
    game_config_read_aspect_cone(cone, src.path, "queue_type_masks", a.queue_type_masks);
    // Must precede the narrowing below, which relies on the capacities being at most 32767.
    check_queues(src, a, capacities);
    for (int q = 0; q < 3; ++q) a.queue_capacities[q] = static_cast<int32_t>(capacities[q]);
    read_sites(c, src, cone);
}
