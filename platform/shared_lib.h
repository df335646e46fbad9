// Shared libraries built outside the program (native overlay shards): the checks a file must
// pass before the dynamic loader runs any of its code, its exported names read from the ELF
// dynamic symbol table, and loading through an open descriptor so that the checked file is the
// loaded one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The canonical form of an existing path (symbolic links and "." / ".." resolved). False when
// the path does not exist or cannot be resolved.
bool shlib_final_path(const std::string& path, std::string* out);

// Opens an existing file for reading (close-on-exec); -1 when it cannot be opened.
int shlib_open(const std::string& path);
void shlib_close_fd(int fd);
// The canonical path of an open descriptor's file (the link /proc/self/fd/N names).
bool shlib_fd_final_path(int fd, std::string* out);

// True when final_path lies strictly inside root: root is a prefix byte for byte and a '/'
// follows it. Both must be canonical; no case folding, no trailing separators in root.
bool shlib_path_inside(const std::string& final_path, const std::string& root);

// The descriptor's file is a regular file owned by this user or root and writable by nobody
// else, and so is every folder from the file's folder up to and including root. final_path is
// the descriptor's canonical path inside root. False with the reason in *why.
bool shlib_fd_trusted(int fd, const std::string& final_path, const std::string& root, std::string* why);

// The defined, globally visible symbols of the ELF file behind fd, in dynamic-symbol-table
// order. False when the file is not a 64-bit little-endian ELF object of this machine or has no
// dynamic symbol table; every offset and size read from the file is checked against its size.
bool shlib_fd_exports(int fd, std::vector<std::string>* names, std::string* why);

// Loads the library behind fd (resolving every symbol now, keeping them local), so that the file
// checked through fd is the one mapped. Null with the loader's message in *error when it fails.
void* shlib_load_fd(int fd, std::string* error);
// Loads by path; used only for files already loaded once (the loader then only counts a
// reference). Null with the message in *error.
void* shlib_load_path(const std::string& path, std::string* error);
void* shlib_symbol(void* lib, const char* name);
void shlib_unload(void* lib);
