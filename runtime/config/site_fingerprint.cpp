// FNV-1a (32-bit) over names, words and lists of the configuration's sites, from a fixed seed.
#include "runtime/config/site_fingerprint.h"

#include <algorithm>
#include <tuple>

namespace {

// Start value of each configuration fingerprint. Changing it, a hashed name or the order of the
// calls below changes the results, so modules cached under the old numbers are no longer found.
constexpr uint32_t kSeed = 0x8FA669A6;
constexpr uint32_t kFnvPrime = 16777619;
// Clears the top three address bits, so that 0x80012340 and 0xA0012340 both hash as 0x00012340.
constexpr uint32_t kPhys = 0x1FFFFFFF;

// The FNV-1a step: xor first, then multiply, with the unsigned product wrapping at 32 bits.
void add_byte(uint32_t& h, uint8_t b) { h = (h ^ b) * kFnvPrime; }

// Feeds the low byte first by shifting, so the result does not depend on the byte order of the
// host: 0x12345678 goes in as 78, 56, 34, 12.
void add_word(uint32_t& h, uint32_t w) {
    for (int i = 0; i < 4; ++i) add_byte(h, static_cast<uint8_t>(w >> (8 * i)));
}

void add_name(uint32_t& h, const char* name) {
    for (const char* p = name; *p; ++p) add_byte(h, static_cast<uint8_t>(*p));
    // The closing zero marks where the name ends, so a name cannot run into the bytes that follow
    // it.
    add_byte(h, 0);
}

// Takes the list by value because sites_fingerprint_add_list sorts and shortens it in place; the
// configuration itself must stay as it was.
void add_set(uint32_t& h, const char* name, std::vector<uint32_t> list) { sites_fingerprint_add_list(h, name, list); }

// An empty list leaves the state untouched, name included, whereas add_set would still hash the
// name and a count of 0. Swapping one for the other changes the fingerprint of configurations with
// an empty list.
void add_set_if_any(uint32_t& h, const char* name, const std::vector<uint32_t>& list) {
    if (!list.empty()) add_set(h, name, list);
}

// A record list sorted by `key`, each element hashed as the words `words` gives.
template <typename T, typename Key, typename Words>
void add_records(uint32_t& h, const char* name, const std::vector<T>& records, Key key, Words words) {
    std::vector<T> sorted = records;
    // Rows with equal keys keep their configured order, so that order affects the hash where the
    // key leaves out some of the hashed words.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    add_name(h, name);
    // The row count goes in before the rows and marks where the table ends. Repeated rows are kept
    // and counted, unlike in the plain lists.
    add_word(h, static_cast<uint32_t>(sorted.size()));
    for (const T& r : sorted) {
        for (uint32_t w : words(r)) add_word(h, w);
    }
}

}  // namespace

void sites_fingerprint_add_list(uint32_t& state, const char* name, std::vector<uint32_t>& list) {
    add_name(state, name);
    // Sorting must come first, since std::unique removes only neighbouring repeats. {8, 4, 8}
    // becomes {4, 8} and is hashed as count 2, then 4 and 8.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    add_word(state, static_cast<uint32_t>(list.size()));
    for (uint32_t v : list) add_word(state, v);
}

// Runs one state through all the lists, tables and single values in a fixed order. Each step
// depends on the state before it, so moving a call changes the result even when the configuration
// is the same.
uint32_t game_config_sites_fingerprint(const GameConfig& c) {
    uint32_t h = kSeed;
    add_set(h, "sprite_tag_funcs", c.sprite_tag_funcs);
    add_set(h, "mod_function_entry_funcs", c.mod_function_entry_funcs);
    // Skipped when empty, name included, as add_set_if_any does for plain lists. The address is
    // masked in both the sort key and the hashed words, so order and hash agree on which rows are
    // equal.
    if (!c.masked_reject.empty()) {
        add_records(h, "cull_masked_reject", c.masked_reject, [](const MaskedRejectSite& s) { return s.address & kPhys; },
                    [](const MaskedRejectSite& s) { return std::array{s.address & kPhys, s.expected, s.reject_mask}; });
    }
    add_set_if_any(h, "mod_instruction_sites", c.mod_instruction_sites);
    add_set(h, "cull_bias", c.bias_sites);
    add_set_if_any(h, "cull_bias_lower", c.bias_lower_sites);
    add_set(h, "cull_range", c.range_sites);
    add_set(h, "cull_a1", c.a1_sites);
    add_set(h, "cull_screen_x", c.screen_x_sites);
    add_set(h, "cull_slti", c.slti_sites);
    add_set(h, "cull_slti_lower", c.slti_lower_sites);
    add_set(h, "cull_bltz", c.bltz_sites);
    add_set(h, "cull_negsub", c.negsub_sites);
    add_set(h, "cull_vxrange", c.vxrange_sites);
    add_set(h, "cull_depth", c.depth_sites);
    add_set(h, "cull_plane_nx", c.plane_nx_sites);
    add_set(h, "cull_xclip_load", c.xclip_load_sites);
    add_set(h, "cull_nclip_keep", c.nclip_keep_sites);
    add_set(h, "cull_nclip_exact", c.nclip_exact_sites);
    add_set(h, "cull_branch_keep", c.branch_keep_sites);
    add_set(h, "cull_w_imms", c.screen_w_imms);
    add_set(h, "cull_h_imms", c.screen_h_imms);
    add_set(h, "backdrop_x", c.backdrop_x_sites);
    add_set(h, "backdrop_unsquash", c.backdrop_unsquash_funcs);
    add_set_if_any(h, "cull_bgez", c.bgez_sites);
    // The width matters only to these loads, so it is hashed only when there are some.
    if (!c.clip_edge_x_load_sites.empty()) {
        add_set(h, "cull_clip_edge_x_load", c.clip_edge_x_load_sites);
        // The width the loads are compared against: the configured one, else the title's first
        // screen-width immediate as written.
        const uint32_t width = c.clip_edge_width != 0      ? static_cast<uint32_t>(c.clip_edge_width)
                               : !c.screen_w_imms.empty() ? c.screen_w_imms.front()
                                                          : 320u;
        // add_set sorted a copy, so front() above is still the first value as configured. With
        // clip_edge_width 0, the immediates {368, 320} give 368 and {320, 368} give 320, although
        // the "cull_w_imms" set hashes the same for both.
        add_word(h, width);
    }
    add_set_if_any(h, "local_viewport_width", c.local_viewport_width_sites);

    add_name(h, "flags");
    // A fixed number of words, so no count is needed. The signed pixel values are cast to
    // unsigned, which keeps a negative value distinct: -1 becomes 0xFFFFFFFF.
    for (uint32_t w : {uint32_t(c.auto_screen_x), uint32_t(c.auto_backdrop), c.init_func,
                       static_cast<uint32_t>(c.guard_pixels), static_cast<uint32_t>(c.activation_guard_pixels)})
        add_word(h, w);

    add_records(h, "signed_x_bounds", c.signed_x_bounds,
                [](const SignedXBoundSite& s) { return std::tuple(s.address, s.expected); },
                [](const SignedXBoundSite& s) { return std::array{s.address, s.expected}; });
    add_records(h, "cull_keep", c.cull_keep,
                [](const CullKeepSite& s) { return std::tuple(s.address, s.expected, s.result); },
                [](const CullKeepSite& s) { return std::array{s.address, s.expected, s.result}; });
    add_records(h, "cull_scale", c.cull_scale, [](const CullScaleSite& s) { return s.address; },
                [](const CullScaleSite& s) {
                    // std::array deduces one element type from its arguments, so the signed field
                    // has to be cast to match the unsigned ones.
                    return std::array{s.address, s.expected, s.operand_is_rt, static_cast<uint32_t>(s.half_extent)};
                });
    add_records(h, "cull_angle", c.cull_angle,
                [](const CullAngleSite& s) { return std::tuple(s.address, s.expected); },
                [](const CullAngleSite& s) { return std::array{s.address, s.expected}; });
    add_records(h, "aspect_cone", c.aspect_cone_sites,
                [](const AspectConeSiteConfig& s) { return std::tuple(s.address, s.expected); },
                [](const AspectConeSiteConfig& s) {
                    return std::array{s.address, s.expected, static_cast<uint32_t>(s.cosine_threshold),
                                      static_cast<uint32_t>(s.object_reg), static_cast<uint32_t>(s.x_reg),
                                      static_cast<uint32_t>(s.z_reg), static_cast<uint32_t>(s.y_reg),
                                      uint32_t(s.queue_guard)};
                });
    // The shared settings of the cone test, hashed even when aspect_cone_sites is empty.
    const AspectConeConfig& a = c.aspect_cone;
    for (uint32_t w : {a.forward_addr, a.object_type_offset, a.object_reg, a.x_reg, a.z_reg, a.y_reg,
                       a.hysteresis_pixels, a.queue_reserve})
        add_word(h, w);
    for (uint32_t w : a.queue_count_addrs) add_word(h, w);
    for (int32_t w : a.queue_capacities) add_word(h, static_cast<uint32_t>(w));
    for (uint32_t w : a.queue_type_masks) add_word(h, w);

    // The sort key holds the same three words that are hashed, so the order of the patches in the
    // file has no effect.
    add_records(h, "instruction_patches", c.patches,
                [](const RecompilerPatch& p) { return std::tuple(p.address & kPhys, p.expected, p.replacement); },
                [](const RecompilerPatch& p) { return std::array{p.address & kPhys, p.expected, p.replacement}; });

    // Repeats count here: a function listed twice is batched twice.
    add_name(h, "load_charge_batch");
    add_word(h, uint32_t(c.load_charge_batch));
    // Sorted but not made unique, which is why add_set cannot be used: {A, A} is hashed with count
    // 2 and differs from {A}.
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    add_word(h, static_cast<uint32_t>(batch.size()));
    for (uint32_t v : batch) add_word(h, v);
    return h;
}
