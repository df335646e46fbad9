// Files and paths: whole-file reads with a size limit, atomic replacement of files the user
// cares about, and the folder the executable lives in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reads at most max_bytes from the start of the file into out. Returns false (and sets error
// when given) when the file cannot be opened or read, or is not a regular file (a named pipe
// would block the caller, a device or folder reads as nonsense); a longer file is not an
// error here: out then holds max_bytes and *truncated (when given) is set.
bool fs_read_file(const std::string& path, std::vector<uint8_t>& out, size_t max_bytes,
                  std::string* error = nullptr, bool* truncated = nullptr);

// Opens a regular file for binary reading as a stdio stream (the caller closes it). Null (and
// error set when given) when it cannot be opened or is not a regular file, as above.
std::FILE* fs_open_read(const std::string& path, std::string* error = nullptr);

// Size of a regular file in bytes, or -1 when it does not exist or is not a regular file.
int64_t fs_file_size(const std::string& path);
// A regular file we may execute (what a search of PATH accepts).
bool fs_is_executable_file(const std::string& path);

// Replaces path with data atomically: writes a temporary file beside it, flushes it to disk,
// then renames it over path. On any failure path is left as it was and the temporary removed.
bool fs_write_file_atomic(const std::string& path, const void* data, size_t size,
                          std::string* error = nullptr);
// Temporaries of the atomic writers are "<path>.tmp.<pid>" (".<n>" after it when that name is
// taken), created exclusively and never through a symbolic link, mode 0600 until published.
std::string fs_temp_name(const std::string& path);   // "<path>.tmp.<this process's id>"
// Creates a new temporary for path as above (fd, or -1 with errno) after removing stale ones;
// temp receives its name.
int fs_create_temp(const std::string& path, std::string* temp);
// Gives a temporary the mode a newly published file has (0644 less the umask).
bool fs_publish_mode(int fd);
// Removes the temporaries of path's writers that are no longer running (their process id is
// gone): only names of that pattern in path's folder, and only files or links, never folders.
// Returns how many were removed.
int fs_remove_stale_temps(const std::string& path);
// True when candidate (a bare file name) is one of path's temporaries; *pid its writer.
bool fs_temp_name_owner(const std::string& path, const std::string& candidate, long* pid);
// For writers that open their output by name: a new folder "<path><tag>.<pid>.XXXXXX" beside
// path, mode 0700, that nobody else can plant a file or link in; the writer writes inside it
// and renames its file over path. Folders of this pattern left by writers that are no longer
// running (and a plain file "<path><tag>" of older builds) are removed first. Empty on failure
// (errno set).
std::string fs_make_private_temp_dir(const std::string& path, const std::string& tag);
void fs_remove_private_temp_dir(const std::string& dir);   // its files, then the folder
// fs_write_file_atomic under a temporary name of the caller's choosing (".<n>" added when it is
// taken), telling which step
// failed (errno holds the cause). On failure the temporary is removed and path keeps its old
// contents.
enum FsPublishResult { FS_PUBLISHED = 0, FS_PUBLISH_CREATE_FAILED, FS_PUBLISH_WRITE_FAILED, FS_PUBLISH_RENAME_FAILED };
FsPublishResult fs_publish_file(const std::string& path, const std::string& temp, const void* data, size_t size);
// The final step of fs_write_file_atomic (rename(2) semantics: 0 or -1 with errno set). Tests
// swap it to make that step fail; the default is the system rename.
extern int (*fs_atomic_rename)(const char* from, const char* to);

// Keeps the regular file at path under the name backup (an older backup of that name is
// replaced) and leaves path itself untouched: a hard link where the file system allows one,
// else a copy written atomically. False (error set) when path is not a regular file or the
// backup cannot be made.
bool fs_keep_backup(const std::string& path, const std::string& backup, std::string* error = nullptr);

// A file this process may run or take commands from: after following links it is a regular
// file owned by this user or root and not writable by group or others, in a folder that is the
// same. False with the reason in why (e.g. "/x/cmd: file owned by another user or writable by
// group or others") otherwise.
bool fs_file_trusted(const std::string& path, std::string* why);

// The folder that holds the running executable (from /proc/self/exe), without a trailing
// separator; empty when it cannot be determined.
std::string fs_executable_dir();

// Streamed atomic replacement: a file written piece by piece under a temporary name beside its
// target (the target's name + ".tmp." + the process id), flushed to disk and renamed over the
// target by fs_replace_commit only when every piece was written. Until then, and after any
// failure, the target keeps its old contents and the temporary is removed. Plain record, no
// destructor: a writer that gives up calls fs_replace_abort.
struct FsReplaceFile {
    int fd;              // -1 when nothing is open
    int error;           // errno of the first failure, 0 while all went well
    uint64_t written;    // bytes written so far
    char path[1024];
    char temp[1100];
};
// Creates the temporary. False (error and errno set, nothing created) when the path is too long
// or the folder refuses a new file.
bool fs_replace_begin(FsReplaceFile* file, const char* path);
// Appends size bytes; false (and the file failed) on a short or failed write.
bool fs_replace_write(FsReplaceFile* file, const void* data, size_t size);
// Flushes, closes and renames over the target, then flushes the folder. False (errno set, the
// target untouched, the temporary removed) when any step or an earlier write failed.
bool fs_replace_commit(FsReplaceFile* file);
void fs_replace_abort(FsReplaceFile* file);   // closes and removes the temporary
// The steps that create the temporary (open(2) semantics for a new write-only file: a
// descriptor or -1 with errno) and write to it (write(2) semantics). Tests swap them to make a
// step fail, e.g. a folder that refuses new files even to a privileged user.
extern int (*fs_replace_create_step)(const char* path);
extern long (*fs_replace_write_step)(int fd, const void* data, size_t size);
