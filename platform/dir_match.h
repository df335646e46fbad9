// Folder listing by shell pattern (fnmatch), for stores that keep one file per record.
#pragma once
#include <string>
#include <vector>

// The names of the regular files in dir that match pattern (fnmatch rules, no path in the
// names), in no particular order. Empty when the folder cannot be read.
std::vector<std::string> fs_dir_matching(const std::string& dir, const char* pattern);
// Creates one folder (its parent must exist); true when it exists as a folder afterwards.
bool fs_make_dir(const std::string& path);
