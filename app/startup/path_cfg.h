// The last chosen disc and BIOS images (disc.cfg and bios.cfg in the base directory) and the
// open-file prompt that asks for one when nothing usable is configured.
#pragma once
#include <filesystem>
#include <string>

// The remembered path in the base directory's file name (disc.cfg, bios.cfg), made absolute
// against the base directory; empty when the file is missing, unreadable or its line empty.
std::filesystem::path read_path_cfg(const char* program_path, const char* name);
// Remembers path: relative to the base directory when it lies inside it, else absolute, with
// '/' separators, one line, replaced atomically. A failed write is silent.
void write_path_cfg(const char* program_path, const char* name, const std::filesystem::path& path);
// The same with the base directory given (start-up passes the one it resolved once).
std::filesystem::path read_path_cfg_in(const std::filesystem::path& base, const char* name);
void write_path_cfg_in(const std::filesystem::path& base, const char* name, const std::filesystem::path& path);

// Asks for a file. Headless, with the hidden window, or without a terminal to ask on it prints
// the hint that names switch_name and answers false. On a terminal it shows the title and the
// filter and reads a path; an empty answer or end of input cancels (false, out unchanged), a
// path that is not an existing file is asked for again.
bool prompt_open_file(const std::string& title, const std::string& filter, std::string& out,
                      const char* switch_name);
// The prompt start-up asks through: prompt_open_file; tests swap it for scripted answers.
extern bool (*open_file_prompt)(const std::string& title, const std::string& filter, std::string& out,
                                const char* switch_name);
