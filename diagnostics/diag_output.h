// Files that debug commands write at a client's request. The client names only a plain file
// name; the file goes into one folder of the current directory and is replaced atomically, so
// a request can never reach or clobber anything outside that folder.
#pragma once
#include <cstddef>
#include <string>

constexpr const char* DIAG_OUTPUT_DIR = "psx_diag";

// A single file name: not empty, no '/' or '\\', no "..".
bool diag_plain_file_name(const std::string& name);

// Replaces DIAG_OUTPUT_DIR/name with data (creating the folder when missing). False, with the
// reason in error, for a name that is not plain or a failed write; nothing is written then.
bool diag_output_write(const std::string& name, const void* data, size_t size, std::string* error);
