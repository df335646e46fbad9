// game_options.toml: the title's option fields in guest memory (one or two bytes each) whose
// values are kept from one run to the next (see game_options_persist.h).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct GameOptionDef {
    std::string name;            // key of the field's line in the options file
    uint32_t addr = 0;           // guest address of the field
    uint32_t size = 1;           // 1 or 2 bytes
    uint32_t init_store_pc = 0;  // 0 when absent
    bool has_range = false;      // a max was given
    int64_t min = 0, max = 0;    // 0 and 0 without a range
};

// Reads the [[option]] tables in file order. An empty path or a path where nothing exists gives
// an empty list without a message; a bad entry throws (the TOML reader's errors or a message
// naming the option and key).
std::vector<GameOptionDef> game_options_load(const std::filesystem::path& path);
