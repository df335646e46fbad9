// Folder trees: moving and copying whole folders. Symbolic links are copied as links and
// never followed, so a copy holds exactly what the source folder holds.
#pragma once
#include <filesystem>
#include <system_error>

// Renames from to to, as std::filesystem::rename does; false with ec set on failure.
bool fs_tree_rename(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::error_code& ec);
// Copies the folder from (or the file or link itself) to the new path to, which must not
// exist. Regular files, folders and symbolic links are copied; any other kind of entry fails.
// On failure what was copied so far stays: callers copy into a scratch folder.
bool fs_tree_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec);

// For tests: make renames fail (as across file systems), and make a copy fail after it has
// copied this many entries (-1: never). Both stay until changed; fs_tree_reset clears them.
void fs_tree_force_failures(bool rename_fails, int copy_fails_after);
void fs_tree_reset();
