// Readers of the [widescreen] tables of game.toml: address lists under [widescreen.cull], the
// three-value lists and per-site registers of the aspect cone, and the values of [widescreen.bg2d].
// Hex strings go through config_hex_field; a present key of the wrong TOML type fails with the TOML
// library's type error.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include <toml.hpp>

// Appends the key's hex strings ("widescreen.cull.<key>") to `out`; an absent key leaves it as it is.
void game_config_read_cull_table(const toml::value& table, const std::string& key, std::vector<uint32_t>& out);

// The required key's array of exactly three hex strings ("widescreen.cull.aspect_cone.<key>").
void game_config_read_aspect_cone(const toml::value& table, const std::filesystem::path& config_path,
                                  const std::string& key, std::array<uint32_t, 3>& out);

// A register number of one aspect-cone site: the key's integer or the default, either in 0..31.
uint32_t game_config_read_aspect_cone_sites(const toml::value& site, const std::filesystem::path& config_path,
                                            const std::string& key, uint32_t fallback);

// A hex string of [widescreen.bg2d] ("widescreen.bg2d.<key>"), 0 when absent.
uint32_t game_config_read_bg2d(const toml::value& table, const std::string& key);

// A positive 32-bit integer of [widescreen.bg2d], the default when absent.
uint32_t game_config_read_bg2d_u32(const toml::value& table, const std::string& key, uint32_t fallback);
