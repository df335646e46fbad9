// game.toml [netplay]: what a session requires of the players' discs, and the local split view
// with the guest sites and state word that drive it.
#include <unordered_set>
#include "runtime/config/game_config_read.h"

namespace {

constexpr size_t kMaxWidthSites = 16;
constexpr uint32_t kMainRamWindow = 0x800000;

// A present text key, lower-cased.
bool read_lower(const toml::value& t, const char* key, std::string& out) {
    // Returns false with out untouched when the key is absent, which lets callers skip their
    // checks on the value with a short-circuit.
    if (!config_read_string(t, key, out)) return false;
    out = config_ascii_lower(out);
    return true;
}

// Must run after both the site list and the renderer have been read, since it compares the two. An
// empty list makes no demand on the renderer.
void check_width_sites(const GameConfig& c) {
    if (c.local_viewport_width_sites.empty()) return;
    if (c.local_viewport_renderer != "projection")
        game_config_reject("[netplay] local_viewport_width_sites requires projection renderer");
    if (c.local_viewport_width_sites.size() > kMaxWidthSites)
        game_config_reject("[netplay] local_viewport_width_sites supports at most 16 sites");
    std::unordered_set<uint32_t> seen;
    for (uint32_t a : c.local_viewport_width_sites) {
        // The limit applies to the address without its segment bits and is exclusive: 0x807FFFFC
        // becomes 0x007FFFFC and passes, while 0x80800000 becomes 0x00800000 and is refused.
        if ((a & 3) != 0 || (a & kSiteWordMask) >= kMainRamWindow)
            game_config_reject("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
        // Sites are compared by physical word, so the same location written through two segments
        // is a duplicate.
        if (!seen.insert(a & kSiteWordMask).second)
            game_config_reject("[netplay] duplicate local_viewport_width_sites address");
    }
}

}  // namespace

// local_viewport is read before the keys that depend on it, because the aspect, renderer and state
// address checks look at c.local_viewport. Moving it below them would make those checks see the
// old value.
void game_config_read_netplay(GameConfig& c, const toml::value& root) {
    const toml::value* np = config_find_table(root, "netplay");
    if (!np) return;
    const toml::value& t = *np;
    config_read_bool(t, "content_negotiation", c.content_negotiation);
    config_read_bool(t, "require_cue", c.require_cue);
    int64_t n = 0;
    if (config_read_int(t, "required_tracks", n)) c.required_tracks = static_cast<int32_t>(n);
    // Presence gets its own flag, so a required LBA of 0 can be told from no requirement. The flag
    // is assigned either way and becomes false when the key is absent.
    c.has_required_leadout_lba = config_read_int(t, "required_leadout_lba", n);
    if (c.has_required_leadout_lba) c.required_leadout_lba = static_cast<int32_t>(n);
    read_lower(t, "required_disc_fp", c.required_disc_fp);
    // The list is lower-cased like the single fingerprint above, so the case used in game.toml
    // does not matter to what is stored.
    if (config_read_strings(t, "required_disc_fps", c.required_disc_fps)) {
        for (std::string& fp : c.required_disc_fps) fp = config_ascii_lower(fp);
    }

    // An empty text is accepted and counts as no split view, since the later checks test
    // local_viewport for being empty. Lower-casing comes first, so "Vertical_Split" is valid too.
    if (read_lower(t, "local_viewport", c.local_viewport) && !c.local_viewport.empty() &&
        c.local_viewport != "vertical_split") {
        game_config_reject(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", c.local_viewport));
    }
    if (read_lower(t, "local_viewport_aspect", c.local_viewport_aspect) && !c.local_viewport_aspect.empty()) {
        const std::string& a = c.local_viewport_aspect;
        if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive") {
            game_config_reject(fmt::format(
                "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'", a));
        }
        if (c.local_viewport.empty()) game_config_reject("[netplay] local_viewport_aspect requires local_viewport");
    }
    config_read_hex_list(t, "local_viewport_width_sites", "netplay.local_viewport_width_sites",
                         c.local_viewport_width_sites);
    if (read_lower(t, "local_viewport_renderer", c.local_viewport_renderer)) {
        const std::string& r = c.local_viewport_renderer;
        // Unlike the aspect, an empty renderer text is refused here, because it equals neither
        // name.
        if (r != "projection" && r != "native_wide") {
            game_config_reject(fmt::format(
                "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r));
        }
        if (c.local_viewport.empty()) game_config_reject("[netplay] local_viewport_renderer requires local_viewport");
    }
    check_width_sites(c);

    const bool has_addr = find_key(t, "local_viewport_state_addr") != nullptr;
    const bool has_values = find_key(t, "local_viewport_state_values") != nullptr;
    // Two presence flags that differ mean just one of the keys was written. Both or neither is
    // fine.
    if (has_addr != has_values)
        game_config_reject("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    // Without the state keys the reader ends here, so a setting unrelated to them has to be read
    // above this line.
    if (!has_addr) return;
    if (c.local_viewport.empty()) game_config_reject("[netplay] local_viewport_state_addr requires local_viewport");
    config_read_hex(t, "local_viewport_state_addr", "netplay.local_viewport_state_addr", c.local_viewport_state_addr);
    config_read_hex_list(t, "local_viewport_state_values", "netplay.local_viewport_state_values",
                         c.local_viewport_state_values);
    // The pair test above proves only that the key exists; a list written as [] gets past it and
    // is caught here.
    if (c.local_viewport_state_values.empty())
        game_config_reject("[netplay] local_viewport_state_values must not be empty");
}
