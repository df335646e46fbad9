// game.toml [recompiler] (translation inputs, output and instruction patches), [data_shards], the
// recompiler's function lists and [load_accel.vsync_query].
#include <set>
#include "runtime/config/base_path.h"
#include "runtime/config/config_value.h"
#include "runtime/config/game_config_read.h"

namespace fs = std::filesystem;

namespace {

// The file name of the executable as written, either separator accepted.
std::string exe_file_name(const std::string& exe_text) {
    // The last separator of either kind decides, so game\bin/MAIN.EXE gives MAIN.EXE. Text without
    // a separator is already the file name.
    const size_t slash = exe_text.find_last_of("/\\");
    return slash == std::string::npos ? exe_text : exe_text.substr(slash + 1);
}

// A patch must be unique in two ways, by id and by physical address. Both sets live for this one
// call, so the comparison covers the entries of this array.
void read_patches(GameConfig& c, const GameConfigSource& src, const toml::value& patches) {
    std::set<std::string> ids;
    std::set<uint32_t> physical;
    for (const toml::value& e : config_table_array(patches)) {
        RecompilerPatch p;
        p.id = toml::find(e, "id").as_string().str;
        config_read_site(e, "recompiler.patch", p.address, p.expected);
        p.replacement = config_require_hex(e, "replacement", "recompiler.patch.replacement");
        config_read_string(e, "note", p.note);
        // A missing id already fails in toml::find; this catches one that is written but empty,
        // before the messages below quote it.
        if (p.id.empty()) game_config_reject("recompiler.patch.id must not be empty");
        if (p.address & 3)
            game_config_reject_at(src, "recompiler patch '{}' address 0x{:08X} is not instruction-aligned", p.id, p.address);
        if (!ids.insert(p.id).second) game_config_reject_at(src, "duplicate [[recompiler.patch]] id '{}'", p.id);
        // 0x00010000, 0x80010000 and 0xA0010000 share the key 0x00010000. The mask keeps the low
        // two bits, which are known to be zero after the alignment test.
        if (!physical.insert(p.address & kSitePhysMask).second) {
            game_config_reject_at(src,
                "duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                p.address & kSitePhysMask);
        }
        // Moving p empties its strings, so this has to stay after the last message that uses p.id.
        c.patches.push_back(std::move(p));
    }
}

// A present path key resolved against the project root.
void read_path(const toml::value& t, const char* key, const fs::path& root, fs::path& out) {
    std::string text;
    // Without the key out keeps its value, which is how out_dir gets its default.
    if (config_read_string(t, key, text)) out = resolve_against_base(root, fs::path(text));
}

// The five addresses are all or nothing. With none of them the function returns at once, so the
// event_horizon keys take effect only beside a full set.
void read_vsync_query(GameConfig& c, const GameConfigSource& src, const toml::value& q) {
    static const char* const kAddrKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                            "timer1_cache_addr"};
    int present = 0;
    // Each comparison adds 0 or 1, so present counts the keys that exist, whatever their type.
    for (const char* key : kAddrKeys) present += find_key(q, key) != nullptr;
    if (present == 0) return;
    if (present != 5) {
        game_config_reject_at(src, "[load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, "
                                   "and timer1_cache_addr must be set together");
    }
    // The fields stand in the same order as kAddrKeys and are matched by index. A new address has
    // to be added at the same place in both arrays, and the two counts of 5 changed with it.
    uint32_t* const fields[] = {&c.vsync_query_func, &c.counter_addr, &c.gpustat_ptr_addr, &c.timer1_ptr_addr,
                                &c.timer1_cache_addr};
    for (int i = 0; i < 5; ++i)
        config_read_hex(q, kAddrKeys[i], std::string("load_accel.vsync_query.") + kAddrKeys[i], *fields[i]);
    config_read_hex_list(q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites", c.event_horizon_sites);
    config_read_hex_list(q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                         c.event_horizon_extra_sites);
    config_read_bool(q, "event_horizon_any", c.event_horizon_any);
}

}  // namespace

// [recompiler] and its seeds key are required; the other keys read here are optional. src.root and
// src.exe_text must be filled in beforehand, as the paths and the default output name are built
// from them.
void game_config_read_recompiler(GameConfig& c, const GameConfigSource& src, const toml::value& root) {
    const toml::value* rc = config_find_table(root, "recompiler");
    if (!rc) game_config_reject_at(src, "missing [recompiler] block");
    const toml::value& t = *rc;
    // read_path accepts a missing key silently, so a required one needs its own test first.
    if (!find_key(t, "seeds")) game_config_reject_at(src, "[recompiler] missing 'seeds' field");
    read_path(t, "seeds", src.root, c.seeds);
    read_path(t, "bios_thunks", src.root, c.bios_thunks);
    read_path(t, "bios_config", src.root, c.bios_config);
    // The default is stored first and replaced on the next line if out_dir is written. Both are
    // resolved against the project root.
    c.out_dir = resolve_against_base(src.root, fs::path("generated"));
    read_path(t, "out_dir", src.root, c.out_dir);
    config_read_bool(t, "strict", c.strict);
    config_read_string(t, "discovery", c.discovery);
    // This also runs when the key is absent, so the default held in c.discovery must itself be one
    // of the two names.
    if (c.discovery != "whole-image" && c.discovery != "reachable")
        game_config_reject_at(src, "[recompiler].discovery must be 'whole-image' or 'reachable'");
    // Without out_stem the name comes from the executable: bin/GAME.EXE is cut to GAME.EXE, and
    // that is passed on to have its extension removed.
    if (!config_read_string(t, "out_stem", c.out_stem)) c.out_stem = strip_bin_exe_extension(exe_file_name(src.exe_text));
    if (const toml::value* patches = find_key(t, "patch")) read_patches(c, src, *patches);
}

void game_config_read_function_lists(GameConfig& c, const GameConfigSource& src, const toml::value& root) {
    if (const toml::value* shards = config_find_table(root, "data_shards"))
        config_read_hex_list(*shards, "funcs", "data_shards.funcs", c.data_shards_funcs);

    // toml::find throws when the table is missing. Running game_config_read_recompiler first gives
    // the clearer message for that case.
    const toml::value& rc = toml::find(root, "recompiler");
    if (const toml::value* sites = find_key(rc, "mod_instruction_sites")) {
        for (const toml::value& e : sites->as_array()) {
            // Bits 23 to 28 and the low two must be clear. 0x807FFFFC passes, 0x80800000 fails on
            // bit 23, and the scratchpad at 0x1F800000 fails as well.
            const uint32_t a = config_hex_field(e.as_string().str, "recompiler.mod_instruction_sites");
            // Above KSEG1, unaligned, or at 8 MB and beyond in its segment.
            if (a > 0xBFFFFFFFu || (a & 0x1F800003u) != 0) game_config_reject("mod instruction site must be aligned main RAM");
            // The address is stored as written, with its segment bits; the mask serves only the
            // test.
            c.mod_instruction_sites.push_back(a);
        }
    }
    config_read_hex_list(rc, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs", c.mod_function_entry_funcs);
    config_read_hex_list(rc, "hot_funcs", "recompiler.hot_funcs", c.hot_funcs);
    config_read_bool(rc, "load_charge_batch", c.load_charge_batch);
    config_read_hex_list(rc, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", c.load_charge_batch_funcs);
    // hot_funcs has to be read before this point, since it stands in for the batch list when
    // batching is on and that list is missing or empty. The result is a copy, so later changes to
    // one list do not reach the other.
    if (c.load_charge_batch && c.load_charge_batch_funcs.empty()) c.load_charge_batch_funcs = c.hot_funcs;

    if (const toml::value* accel = config_find_table(root, "load_accel")) {
        if (const toml::value* q = config_find_table(*accel, "vsync_query")) read_vsync_query(c, src, *q);
    }
}
