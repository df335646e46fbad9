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

// ---- Paths a debug client names ----
// The diagnostics folder: the working directory when the debug server started (or when this
// was last called). Client paths are taken relative to it.
void diag_client_folder_set_current();
void diag_client_folder_set(const std::string& folder);   // tests
const std::string& diag_client_folder();

constexpr const char* DIAG_CLIENT_PATH_ERROR = "path must be relative and inside the diagnostics folder";

// The full path for a path from a request: only when relative (no leading '/' or '\\', no drive
// prefix), with no ".." component and no control byte, and still inside the diagnostics folder
// once links are resolved. False (error = DIAG_CLIENT_PATH_ERROR) otherwise.
bool diag_client_path(const char* request_path, std::string* full_path, std::string* error);
// Writes data to a client path through a temporary name and a rename; nothing is written when
// the path is refused or the write fails (error says why).
bool diag_client_write(const char* request_path, const void* data, size_t size, std::string* error);
