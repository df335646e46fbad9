// A strict JSON syntax check for the report files the diagnostics write, and small readers for
// the tests: file contents, the files in a folder.
#pragma once
#include <string>
#include <vector>

// Empty when text is one valid JSON value (with surrounding white space); else what is wrong
// and at which byte.
std::string json_error(const std::string& text);
std::string read_text(const std::string& path);
// Names of the entries of a folder that start with prefix, sorted.
std::vector<std::string> files_starting(const std::string& dir, const std::string& prefix);
// How often what occurs in text (overlapping occurrences counted).
size_t count_of(const std::string& text, const std::string& what);
