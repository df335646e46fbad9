// BIOS profiles: a TOML file that describes one BIOS image for the recompiler and the runtime
// (the ROM, where it loads and starts, the recompiler's inputs, vector dispatchers, aliases,
// copied ROM ranges, install slots and the addresses that gate BIOS-dependent HLE).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct BiosVectorEntry {
    uint32_t ram_addr = 0;
    int32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    int32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

struct AddressModelCopy {
    std::string name;
    uint32_t rom_lo = 0, rom_hi = 0, ram_lo = 0, runtime_base = 0;
    bool dispatch_key_ram = false;   // "ram" true, "rom" false
    bool kernel_bless = false;
};

struct InstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 0x10;
    uint32_t resume = 0;             // 0 "jalr", 1 "fallthrough", 2 "none"
};

struct BiosProfile {
    std::filesystem::path config_path;    // absolute
    std::filesystem::path project_root;
    std::string name, id;
    std::filesystem::path rom;
    uint32_t load_address = 0, entry_pc = 0, text_size = 0;
    std::string sha256;                   // [image]
    bool redistributable = false;
    std::filesystem::path seeds, out_dir; // [recompiler]
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorEntry> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<AddressModelCopy> address_model_copies;
    std::vector<InstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;        // [recompiler.runtime_exports]
    uint32_t deliver_event_ret = 0;
};

// Reads and validates a profile (path relative to the current folder or absolute). Returns the
// whole record or throws std::exception with a message naming the file, or the TOML reader's
// missing-key or type error.
BiosProfile bios_profile_load(const std::filesystem::path& path);
