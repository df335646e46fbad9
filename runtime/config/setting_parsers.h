// Parsers for the text and number forms of settings: resolution names, numbers, aspect ratios
// and pad modes. Shared by the settings.toml reader and writer and the game.toml defaults.
#pragma once
#include <cstdint>
#include <toml.hpp>

// One row of the resolution presets: the text form in the files, its label, its value
// (-1 match the display, 1 native, else output lines).
struct ResolutionPreset {
    const char* key;
    const char* label;
    int32_t value;
};
extern const ResolutionPreset kResolutionPresets[8];

// Pad modes as stored in the configuration records.
constexpr int kPadModeAnalog = 1;
constexpr int kPadModeDigital = 2;

// A preset key (any case) or a plain decimal 2..8640; false leaves `out` untouched.
bool resolution_name_to_lines(const char* text, int32_t& out);

// The number at `key` of a TOML table (integer converted); throws the TOML reader's
// not-found or type error.
double toml_number_as_double(const toml::value& table, const std::string& key);

// "W:H" with 1..99 each and a ratio from 4:3 to 32:9; false leaves both outputs untouched.
bool aspect_ratio_parse(const char* text, int& width, int& height);

// "digital" 2, "analog" or "hybrid" 1 (any case), anything else the fallback.
int pad_mode_from_text_lenient(const std::string& text, int fallback);
