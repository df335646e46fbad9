// Writing a file under a temporary name and publishing it: the pieces written and flushed to
// disk, then a rename over the final name followed by a flush of the folder. For callers that
// choose their own temporary name and report the write and the publish step apart.
#pragma once
#include <cstddef>
#include <string>

struct FsPiece {
    const void* data;
    size_t size;
};

// Creates or truncates path and writes the pieces in order, then flushes the file to disk and
// closes it. False when any step fails; the file is then removed. The create and write steps
// are fs_replace_create_step and fs_replace_write_step (fs.h), which tests swap.
bool fs_write_pieces_synced(const std::string& path, const FsPiece* pieces, size_t count);
// Renames from over to (through fs_atomic_rename, fs.h), then flushes the folder holding to.
// False when the rename fails (from is left in place).
bool fs_publish_rename(const std::string& from, const std::string& to);
// Sets the file's last access and last write times to now. False when that fails.
bool fs_touch_now(const std::string& path);
// The running process's id.
long fs_process_id();
