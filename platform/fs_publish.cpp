/*
 * Writes a list of memory pieces to a file, and moves a finished file over its final name. The two
 * steps are separate calls, so the caller must write successfully before it publishes. Both report
 * failure as false.
 */
#include "platform/fs_publish.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

bool fs_write_pieces_synced(const std::string& path, const FsPiece* pieces, size_t count) {
    const int fd = fs_replace_create_step(path.c_str());
    if (fd < 0) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i) {
        const uint8_t* p = static_cast<const uint8_t*>(pieces[i].data);
        size_t left = pieces[i].size;
        while (left > 0) {
            const long w = fs_replace_write_step(fd, p, left);
            // Interrupted before anything was written: p and left are unchanged, so the same bytes
            // are tried again.
            if (w < 0 && errno == EINTR) continue;
            // Zero counts as failure too; otherwise the loop could spin without progress.
            if (w <= 0) {
                ok = false;
                break;
            }
            p += w;
            left -= size_t(w);
        }
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool fs_publish_rename(const std::string& from, const std::string& to) {
    if (fs_atomic_rename(from.c_str(), to.c_str()) != 0) return false;
    const size_t slash = to.rfind('/');
    // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already taken effect, so a folder that cannot be opened or flushed does not
    // change the result.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool fs_touch_now(const std::string& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }

long fs_process_id() { return long(::getpid()); }
