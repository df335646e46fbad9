// Reading a TOML file: the text must come from a regular file and be valid UTF-8 before the
// TOML reader sees it (the reader runs past its buffer while it describes an invalid byte).
#pragma once
#include <cstddef>
#include <string>
#include <toml.hpp>

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no overlong forms,
// no UTF-16 surrogates, nothing above U+10FFFF and no sequence cut short.
bool toml_text_is_utf8(const char* text, size_t size);

// Parses the file. Throws std::runtime_error with a message naming the path when it cannot be
// read, is not a regular file or is not valid UTF-8, and the TOML reader's own exceptions for
// text that is not TOML.
toml::value toml_parse_file(const std::string& path);
