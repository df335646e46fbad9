// Reading helpers shared by the game.toml section readers: typed optional lookups, hex lists,
// instruction fields and the path-prefixed error of the loader.
#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>
#include <fmt/format.h>
#include <toml.hpp>
#include "runtime/config/game_config.h"
#include "runtime/config/toml_access.h"

// What every section reader needs to know about the file being read.
struct GameConfigSource {
    std::filesystem::path path;   // absolute path of game.toml
    std::string where;            // that path as UTF-8, the prefix of most messages
    std::filesystem::path root;   // project root for relative paths
    std::string exe_text;         // [game] exe (or rom) as written
};

// Throws the loader's own error with the text as given.
[[noreturn]] void game_config_reject(std::string message);

// Throws "<path>: <message>" with the message's placeholders filled in.
template <typename... Args>
[[noreturn]] void game_config_reject_at(const GameConfigSource& src, fmt::format_string<Args...> format,
                                        Args&&... args) {
    game_config_reject(src.where + ": " + fmt::format(format, std::forward<Args>(args)...));
}

// A sub-table present under key; a value of another type fails with the TOML type error.
const toml::value* config_find_table(const toml::value& table, const char* key);

// Optional keys: false when absent; a present key of the wrong type fails with the TOML type error.
bool config_read_bool(const toml::value& table, const char* key, bool& out);
bool config_read_string(const toml::value& table, const char* key, std::string& out);
bool config_read_int(const toml::value& table, const char* key, int64_t& out);
bool config_read_hex(const toml::value& table, const char* key, const std::string& field, uint32_t& out);
// The key's array of strings appended to `out` (left untouched when the key is absent).
bool config_read_strings(const toml::value& table, const char* key, std::vector<std::string>& out);
// The key's array of hex strings appended to `out` in array order; false when the key is absent.
bool config_read_hex_list(const toml::value& table, const char* key, const std::string& field,
                          std::vector<uint32_t>& out);

// Required keys: a missing one fails with the TOML library's key-not-found error.
uint32_t config_require_hex(const toml::value& table, const char* key, const std::string& field);
int64_t config_require_int(const toml::value& table, const char* key);

// The required address and expected hex strings a site-table entry starts with (field names
// "<table>.address" and "<table>.expected").
void config_read_site(const toml::value& entry, const std::string& table, uint32_t& address, uint32_t& expected);

// The entries of an array of tables; each element fails with the TOML type error when it is
// read and is not a table.
const std::vector<toml::value>& config_table_array(const toml::value& value);

std::string config_ascii_lower(std::string text);
std::string config_path_utf8(const std::filesystem::path& path);

// MIPS instruction fields.
inline uint32_t insn_opcode(uint32_t w) { return w >> 26; }
inline uint32_t insn_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t insn_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t insn_function(uint32_t w) { return w & 63; }
inline uint32_t insn_imm(uint32_t w) { return w & 0xFFFF; }
inline int32_t insn_simm(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

// Physical address of a site, and of the word holding it.
constexpr uint32_t kSitePhysMask = 0x1FFFFFFF;
constexpr uint32_t kSiteWordMask = 0x1FFFFFFC;

// Section readers, called by game_config_load in file-reading order.
void game_config_read_game(GameConfig& c, GameConfigSource& src, const toml::value& game);
void game_config_read_netplay(GameConfig& c, const toml::value& root);
void game_config_read_recompiler(GameConfig& c, const GameConfigSource& src, const toml::value& root);
void game_config_read_function_lists(GameConfig& c, const GameConfigSource& src, const toml::value& root);
void game_config_read_widescreen(GameConfig& c, const GameConfigSource& src, const toml::value& root);
void game_config_read_cull(GameConfig& c, const GameConfigSource& src, const toml::value& root);
void game_config_read_aspect_cone_table(GameConfig& c, const GameConfigSource& src, const toml::value& cone);
void game_config_read_widescreen_extras(GameConfig& c, const toml::value& root);
void game_config_read_draw_distance(GameConfig& c, const GameConfigSource& src, const toml::value& root);
