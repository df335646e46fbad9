// Folders that hold one user's private files: created with mode 0700 (missing parents too), and
// refused when something else already sits at the path.
#pragma once
#include <string>

// Creates path (and its missing parents) with mode 0700, or accepts it when it already is a
// folder, not a symbolic link, owned by the calling user. False with the reason in *error
// (when given) otherwise; an existing path is never changed.
bool fs_make_private_dir(const std::string& path, std::string* error = nullptr);
