/*
 * Creates files and renames them without overwriting an existing name. A writer takes a stream
 * from fs_create_new, fills it, ends it with fs_close_synced and can then publish the name with
 * fs_rename_noreplace. That last call goes through a replaceable function pointer.
 */
#include "platform/fs_exclusive.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

int rename_noreplace_system(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // Saved at once, since a later library call may overwrite errno.
    const int err = errno;
    // Older kernels and some file systems (network, FUSE) do not know the flag.
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP) return fs_rename_noreplace_by_link(from, to);
    return err;
}

}  // namespace

int (*fs_rename_noreplace_step)(const char* from, const char* to) = rename_noreplace_system;

std::FILE* fs_create_new(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        ::close(fd);
        ::unlink(path.c_str());
    }
    return stream;
}

bool fs_close_synced(std::FILE* stream) {
    if (!stream) return false;
    // fflush comes first: fsync covers only data that has left stdio's buffer.
    bool ok = std::fflush(stream) == 0;
    ok = ok && ::fsync(::fileno(stream)) == 0;
    // fclose stands left of && so that it runs even after a failed flush.
    ok = std::fclose(stream) == 0 && ok;
    return ok;
}

int fs_rename_noreplace(const char* from, const char* to) {
    if (!from || !to) return EINVAL;
    return fs_rename_noreplace_step(from, to);
}

int fs_rename_noreplace_by_link(const char* from, const char* to) {
    if (::link(from, to) != 0) return errno;
    // The new name is published; the old one only has to go.
    ::unlink(from);
    return 0;
}
