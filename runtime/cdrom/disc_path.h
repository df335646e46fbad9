// File-system and text helpers shared by the disc image readers. Every call answers errors
// as "no" (nothing throws).
#pragma once
#include <string>
#include <vector>

bool        fs_entry_exists(const std::string& path);   // anything at the path
bool        fs_is_file(const std::string& path);        // an entry that is not a directory
bool        fs_is_dir(const std::string& path);
// Full paths of a folder's entries in the file system's listing order; empty on error.
std::vector<std::string> fs_list_dir(const std::string& folder);
// The path without its last component ("" for a bare name); both '/' and '\' separate.
std::string path_folder(const std::string& path);
std::string ascii_upper(const std::string& s);          // per byte, C locale rules
