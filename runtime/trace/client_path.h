// Paths that debug clients name for the files a command writes (CSV dumps, PNG captures, state
// files). Any local process can talk to the debug server, so a client path is taken only when it
// is relative, has no ".." component and no control byte, and still lies inside the diagnostics
// folder once links are resolved. The diagnostics folder is the working directory at the time
// the server started.
#pragma once
#include <cstddef>
#include <string>

// The reply text for a refused path.
inline constexpr const char* DEBUG_CLIENT_PATH_ERROR =
    "path must be relative and inside the diagnostics folder";

// Records the diagnostics folder (the current working directory). The server calls it when it
// starts; tests may call it again after changing directory.
void debug_client_path_set_base_here();
// The diagnostics folder, resolved; empty before the first set-up.
const std::string& debug_client_path_base();

// The full path a client path stands for, or false when the path is refused (see above).
bool debug_client_path_resolve(const std::string& requested, std::string* full_path);

// The folder a dump command arms: a count above 0 and a client path of fewer than 400 characters
// that the rule above accepts. False for anything else.
bool debug_dump_path_resolve(const char* requested, int count, std::string* full_path);

// Writes data to the client path through a temporary name and a rename. False with *error set
// (DEBUG_CLIENT_PATH_ERROR for a refused path, else the write failure) when nothing was written.
bool debug_client_path_write(const std::string& requested, const void* data, size_t size,
                             std::string* error);
