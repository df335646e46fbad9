// BIOS profile loader. The profile describes an image, never a preference: every failure throws
// and nothing is returned partly filled.
#include "runtime/config/bios_profile.h"
#include "runtime/config/toml_file.h"

#include <stdexcept>
#include <system_error>
#include <fmt/format.h>
#include <toml.hpp>

#include "runtime/config/base_path.h"
#include "runtime/config/config_value.h"
#include "runtime/config/toml_access.h"

namespace fs = std::filesystem;

namespace {

// Being [[noreturn]], it lets callers use a pointer straight after the check that rejects null.
[[noreturn]] void reject(std::string message) { throw std::runtime_error(std::move(message)); }

// The value must be a TOML string holding the hexadecimal text; a bare TOML integer is a type
// error, and a missing key throws as well. key finds the value in its table, while field is the
// full dotted name passed on to config_hex_field.
uint32_t hex_required(const toml::value& t, const char* key, const char* field) {
    return config_hex_field(toml::find<std::string>(t, key), field);
}

// The fallback stands in for an absent key only. A key that is present with the wrong type still
// throws.
uint32_t hex_or(const toml::value& t, const char* key, const char* field, uint32_t fallback) {
    const toml::value* v = find_key(t, key);
    return v ? config_hex_field(v->as_string().str, field) : fallback;
}

// Unlike the address fields, this one is a TOML integer. Only its low 32 bits are kept and read as
// signed, so 8 stays 8 and 4294967295 becomes -1.
int32_t low32_required(const toml::value& t, const char* key) {
    return static_cast<int32_t>(static_cast<uint32_t>(toml::find<int64_t>(t, key)));
}

// A table key when present (another TOML type is the reader's type error), else null.
const toml::value* table_or_null(const toml::value& t, const char* key) {
    const toml::value* v = find_key(t, key);
    if (v) (void)v->as_table();
    return v;
}

// The entries of an array-of-tables key; none when absent.
const toml::array* array_or_null(const toml::value& t, const char* key) {
    const toml::value* v = find_key(t, key);
    return v ? &v->as_array() : nullptr;
}

// Needs p.project_root to be set, because a relative ROM path is resolved against it. 'rom' wins
// when both 'rom' and 'exe' are given. load_address is read before entry_pc because it is the
// fallback for an absent entry_pc.
void read_program(BiosProfile& p, const std::string& where, const toml::value& prog) {
    p.name = toml::find<std::string>(prog, "name");
    if (const toml::value* id = find_key(prog, "id")) p.id = id->as_string().str;
    const toml::value* rom = find_key(prog, "rom");
    if (!rom) rom = find_key(prog, "exe");
    if (!rom) reject(fmt::format("{}: [program] missing 'rom' or 'exe' field", where));
    const std::string& rom_text = rom->as_string().str;
    p.rom = find_file_case_insensitive(resolve_against_base(p.project_root, rom_text));
    // Taken from the name as the profile spells it, not from p.rom, whose letter case may have
    // been changed to match the disk. This is a default that [recompiler] out_stem can replace
    // later.
    p.out_stem = strip_bin_exe_extension(fs::path(rom_text).filename().string());
    p.load_address = hex_required(prog, "load_address", "program.load_address");
    p.entry_pc = hex_or(prog, "entry_pc", "program.entry_pc", p.load_address);
    p.text_size = hex_required(prog, "text_size", "program.text_size");
}

void read_address_model(BiosProfile& p, const std::string& where, const toml::value& model) {
    // The mask may be left out, but a given one must equal the single supported value; it is
    // checked and not stored. It clears the top three address bits, so 0x9FC01234 and 0xBFC01234
    // both become 0x1FC01234. The fallback 0 is not reached here, since the key is known to exist.
    if (find_key(model, "normalize_mask") &&
        hex_or(model, "normalize_mask", "address_model.normalize_mask", 0) != 0x1FFFFFFF)
        reject(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", where));
    const toml::array* copies = array_or_null(model, "copy");
    if (!copies) return;
    for (const toml::value& e : *copies) {
        AddressModelCopy c;
        c.name = toml::find<std::string>(e, "name");
        c.rom_lo = hex_required(e, "rom_lo", "address_model.copy.rom_lo");
        c.rom_hi = hex_required(e, "rom_hi", "address_model.copy.rom_hi");
        c.ram_lo = hex_required(e, "ram_lo", "address_model.copy.ram_lo");
        c.runtime_base = hex_required(e, "runtime_base", "address_model.copy.runtime_base");
        const std::string key = toml::find<std::string>(e, "dispatch_key");
        // Any other spelling, including a different letter case, is refused, so that the boolean
        // below can safely mean "rom" when it is false.
        if (key != "ram" && key != "rom")
            reject(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", where,
                               c.name, key));
        c.dispatch_key_ram = key == "ram";
        if (const toml::value* b = find_key(e, "kernel_bless")) c.kernel_bless = b->as_boolean();
        p.address_model_copies.push_back(std::move(c));
    }
}

// Only 'seeds' is required. Absent arrays leave their lists empty, and entries are appended in the
// order of the profile. Relative paths are resolved against the project root, so they do not
// depend on where the profile lies below it, and out_dir falls back to "generated" there.
void read_recompiler(BiosProfile& p, const std::string& where, const toml::value& rec) {
    const toml::value* seeds = find_key(rec, "seeds");
    if (!seeds) reject(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    p.seeds = resolve_against_base(p.project_root, seeds->as_string().str);
    const toml::value* out_dir = find_key(rec, "out_dir");
    p.out_dir = resolve_against_base(p.project_root, out_dir ? out_dir->as_string().str : std::string("generated"));
    if (const toml::value* strict = find_key(rec, "strict")) p.strict = strict->as_boolean();
    // Replaces the stem that read_program derived from the ROM name, which is why read_program has
    // to run first.
    if (const toml::value* stem = find_key(rec, "out_stem")) p.out_stem = stem->as_string().str;

    if (const toml::array* vectors = array_or_null(rec, "bios_vectors")) {
        for (const toml::value& e : *vectors) {
            BiosVectorEntry v;
            v.ram_addr = hex_required(e, "ram_addr", "bios_vectors.ram_addr");
            v.index_reg = low32_required(e, "index_reg");
            v.table_rom_addr = hex_required(e, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = low32_required(e, "table_count");
            v.table_ram_addr = hex_or(e, "table_ram_addr", "bios_vectors.table_ram_addr", 0);
            p.bios_vectors.push_back(v);
        }
    }
    if (const toml::array* aliases = array_or_null(rec, "bios_aliases")) {
        for (const toml::value& e : *aliases) {
            BiosAlias a;
            a.ram_addr = hex_required(e, "ram_addr", "bios_aliases.ram_addr");
            a.target_key = hex_required(e, "target_key", "bios_aliases.target_key");
            p.bios_aliases.push_back(a);
        }
    }
    if (const toml::value* model = table_or_null(rec, "address_model")) read_address_model(p, where, *model);
    if (const toml::array* slots = array_or_null(rec, "install_slots")) {
        for (const toml::value& e : *slots) {
            InstallSlot s;
            s.ram_addr = hex_required(e, "ram_addr", "install_slots.ram_addr");
            // A slot without a length gets 0x10, that is 16.
            s.len = hex_or(e, "len", "install_slots.len", 0x10);
            // The text becomes a number in s.resume: "jalr" 0, "fallthrough" 1, "none" 2. An
            // absent key counts as "jalr", while an unknown word is refused with the slot's
            // address in the message.
            const toml::value* resume = find_key(e, "resume");
            const std::string how = resume ? resume->as_string().str : std::string("jalr");
            if (how == "jalr") s.resume = 0;
            else if (how == "fallthrough") s.resume = 1;
            else if (how == "none") s.resume = 2;
            else
                reject(fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
                                   "got '{}'",
                                   where, s.ram_addr, how));
            p.install_slots.push_back(s);
        }
    }
    if (const toml::value* exports = table_or_null(rec, "runtime_exports")) {
        // Once the table is present, a missing key gives 0. Without the table both members keep
        // the defaults of BiosProfile.
        p.shell_entry_phys = hex_or(*exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", 0);
        p.deliver_event_ret = hex_or(*exports, "deliver_event_ret", "runtime_exports.deliver_event_ret", 0);
    }
}

}  // namespace

// Works in a fixed order: make the path absolute, check the file, find the project root, parse,
// then read [program], [image] and [recompiler]. The profile is a local returned only at the end,
// so an exception on the way discards whatever was filled in.
BiosProfile bios_profile_load(const fs::path& path) {
    BiosProfile p;
    std::error_code ec;
    p.config_path = path.is_absolute() ? path : fs::absolute(path, ec);
    // If the current directory cannot be determined, the path is used as it was given.
    if (ec) p.config_path = path;
    const std::string where = p.config_path.string();
    const fs::file_status st = fs::status(p.config_path, ec);
    // A failed status query, for example in a folder that may not be searched, is reported in the
    // same words as a missing file.
    if (ec || !fs::exists(st)) reject(fmt::format("config file not found: {}", where));
    // Only a regular file is parsed: a folder reads as nonsense and a FIFO would block.
    if (!fs::is_regular_file(st)) reject(fmt::format("{}: not a regular file", where));
    // Must come before the blocks are read, since the ROM, seeds and output paths are all resolved
    // against this root.
    p.project_root = find_project_root(p.config_path);

    toml::value root;
    // Covers the parsing only, to put the file's path into the message. Exceptions the TOML
    // library throws in later lookups, such as for a wrong type or a missing required key, leave
    // this function as they are.
    try {
        root = toml_parse_file(where);
    } catch (const toml::syntax_error& e) {
        reject(fmt::format("TOML syntax error in {}: {}", where, e.what()));
    } catch (const std::runtime_error& e) {   // unreadable, or not UTF-8 text
        reject(fmt::format("TOML syntax error in {}: {}", where, e.what()));
    }
    // Tested before the required blocks, so a profile with both problems gets this explanation
    // first.
    if (find_key(root, "runtime"))
        reject(fmt::format(
            "{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
            "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
            "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
            "kernel-call HLE tier.)",
            where));
    const toml::value* prog = find_key(root, "program");
    // [game] is read only when there is no [program]; the two are not merged.
    if (!prog) prog = find_key(root, "game");
    if (!prog) reject(fmt::format("{}: missing [program] (or [game]) block", where));
    read_program(p, where, *prog);

    // The whole table is optional; without it, or without one of its keys, the defaults of
    // BiosProfile stand. The digest text is stored as written.
    if (const toml::value* image = table_or_null(root, "image")) {
        if (const toml::value* sha = find_key(*image, "sha256")) p.sha256 = sha->as_string().str;
        if (const toml::value* r = find_key(*image, "redistributable")) p.redistributable = r->as_boolean();
    }
    const toml::value* rec = find_key(root, "recompiler");
    if (!rec) reject(fmt::format("{}: missing [recompiler] block", where));
    read_recompiler(p, where, *rec);
    return p;
}
