// Text between double quotes in the files and replies the configuration code writes (TOML basic
// strings and JSON strings share the escapes used here).
#pragma once
#include <string>
#include <string_view>

// The text with a backslash before every double quote and backslash, and every control
// character (0x00-0x1F and 0x7F) written as \u00XX. Other bytes, UTF-8 included, stay as they are.
std::string escape_quoted(std::string_view text);
