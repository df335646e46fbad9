// Files that must not exist yet: creating one exclusively, and publishing a finished file under
// a name that no other writer has taken, without ever replacing what is there.
#pragma once
#include <cstdio>
#include <string>

// Creates path as a new file (failing when anything exists there) and opens it for binary
// writing as a stdio stream. Null when any step fails; nothing is left behind then.
std::FILE* fs_create_new(const std::string& path);
// Flushes the stream, flushes the file to disk and closes it. False when any step failed; the
// stream is closed either way.
bool fs_close_synced(std::FILE* stream);
// Renames from to to unless something exists at to. 0 on success, else the errno value:
// EEXIST when to exists (from is then left in place). Goes through fs_rename_noreplace_step.
int fs_rename_noreplace(const char* from, const char* to);
// The rename itself; tests swap it to put a competing file in place first. The default asks
// the kernel for a rename that refuses to replace, and where the file system does not offer
// that, falls back to fs_rename_noreplace_by_link.
extern int (*fs_rename_noreplace_step)(const char* from, const char* to);
// The same by a hard link to the new name and removal of the old one: a link never replaces.
int fs_rename_noreplace_by_link(const char* from, const char* to);
