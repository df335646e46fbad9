#include "platform/fs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void set_error(std::string* error, const std::string& what, const std::string& path) {
    if (error) *error = what + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Opens path for reading when it is a regular file; -1 (error set) otherwise. The open does
// not wait: a named pipe with no writer would otherwise hold the caller for ever. Reads of a
// regular file never wait, so the descriptor is handed back as it is.
int open_regular(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        set_error(error, "cannot open", path);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        set_error(error, "cannot read", path);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = "cannot read " + path + ": not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int (*fs_atomic_rename)(const char* from, const char* to) = ::rename;

std::FILE* fs_open_read(const std::string& path, std::string* error) {
    int fd = open_regular(path, error);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        set_error(error, "cannot open", path);
        ::close(fd);
    }
    return f;
}

bool fs_read_file(const std::string& path, std::vector<uint8_t>& out, size_t max_bytes,
                  std::string* error, bool* truncated) {
    out.clear();
    if (truncated) *truncated = false;
    int fd = open_regular(path, error);
    if (fd < 0) return false;
    // Read one byte past the limit, so that a longer file shows as truncated.
    const size_t limit = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
    uint8_t chunk[65536];
    for (;;) {
        size_t want = sizeof chunk;
        if (limit - out.size() < want) want = limit - out.size();
        if (want == 0) break;
        ssize_t r = ::read(fd, chunk, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            set_error(error, "cannot read", path);
            ::close(fd);
            out.clear();
            return false;
        }
        if (r == 0) break;
        out.insert(out.end(), chunk, chunk + r);
    }
    ::close(fd);
    if (out.size() > max_bytes) {
        out.resize(max_bytes);
        if (truncated) *truncated = true;
    }
    return true;
}

int64_t fs_file_size(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

FsPublishResult fs_publish_file(const std::string& path, const std::string& tmp, const void* data, size_t size) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return FS_PUBLISH_CREATE_FAILED;
    FsPublishResult result = FS_PUBLISHED;
    int cause = 0;
    if (!write_all(fd, static_cast<const uint8_t*>(data), size) || ::fsync(fd) != 0) {
        result = FS_PUBLISH_WRITE_FAILED;
        cause = errno;
    }
    if (::close(fd) != 0 && result == FS_PUBLISHED) {
        result = FS_PUBLISH_WRITE_FAILED;
        cause = errno;
    }
    if (result == FS_PUBLISHED && fs_atomic_rename(tmp.c_str(), path.c_str()) != 0) {
        result = FS_PUBLISH_RENAME_FAILED;
        cause = errno;
    }
    if (result != FS_PUBLISHED) {
        ::unlink(tmp.c_str());
        errno = cause;
        return result;
    }
    // Make the rename itself durable: flush the folder that holds the file.
    std::string dir = ".";
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return FS_PUBLISHED;
}

bool fs_write_file_atomic(const std::string& path, const void* data, size_t size, std::string* error) {
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    switch (fs_publish_file(path, tmp, data, size)) {
    case FS_PUBLISHED:
        return true;
    case FS_PUBLISH_CREATE_FAILED:
        set_error(error, "cannot create", tmp);
        return false;
    case FS_PUBLISH_WRITE_FAILED:
        set_error(error, "cannot write", tmp);
        return false;
    case FS_PUBLISH_RENAME_FAILED:
        set_error(error, "cannot replace", path);
        return false;
    }
    return false;
}

bool fs_keep_backup(const std::string& path, const std::string& backup, std::string* error) {
    int fd = open_regular(path, error);
    if (fd < 0) return false;
    ::close(fd);
    // A fresh link of the same file: unlink first, link refuses an existing name.
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
        set_error(error, "cannot replace", backup);
        return false;
    }
    if (::link(path.c_str(), backup.c_str()) == 0) return true;
    // No hard links here: copy the bytes (a backup is of a file the caller cares about, so a
    // size limit far above any such file only guards memory).
    constexpr size_t kMaxCopy = size_t(256) << 20;
    std::vector<uint8_t> bytes;
    bool longer = false;
    if (!fs_read_file(path, bytes, kMaxCopy, error, &longer)) return false;
    if (longer) {
        if (error) *error = "cannot keep a backup of " + path + ": the file is too large";
        return false;
    }
    return fs_write_file_atomic(backup, bytes.data(), bytes.size(), error);
}

std::string fs_executable_dir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

// ---- streamed atomic replacement ----

static int system_create(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
static long system_write(int fd, const void* data, size_t size) { return long(::write(fd, data, size)); }

int (*fs_replace_create_step)(const char* path) = system_create;
long (*fs_replace_write_step)(int fd, const void* data, size_t size) = system_write;

bool fs_replace_begin(FsReplaceFile* file, const char* path) {
    file->fd = -1;
    file->error = 0;
    file->written = 0;
    file->path[0] = file->temp[0] = '\0';
    const size_t n = path != nullptr ? std::strlen(path) : 0;
    if (n == 0 || n >= sizeof file->path) {
        file->error = errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(file->path, path, n + 1);
    std::snprintf(file->temp, sizeof file->temp, "%s.tmp.%ld", path, long(::getpid()));
    file->fd = fs_replace_create_step(file->temp);
    if (file->fd < 0) {
        file->error = errno;
        return false;
    }
    return true;
}

bool fs_replace_write(FsReplaceFile* file, const void* data, size_t size) {
    if (file->fd < 0 || file->error != 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const long w = fs_replace_write_step(file->fd, p, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            file->error = w < 0 ? errno : EIO;
            return false;
        }
        p += w;
        size -= size_t(w);
        file->written += uint64_t(w);
    }
    return true;
}

void fs_replace_abort(FsReplaceFile* file) {
    const int saved = errno;
    if (file->fd >= 0) ::close(file->fd);
    file->fd = -1;
    if (file->temp[0] != '\0') ::unlink(file->temp);
    file->temp[0] = '\0';
    errno = saved;
}

bool fs_replace_commit(FsReplaceFile* file) {
    if (file->fd < 0) {
        if (file->error == 0) file->error = EBADF;
        fs_replace_abort(file);
        errno = file->error;
        return false;
    }
    if (file->error == 0 && ::fsync(file->fd) != 0) file->error = errno;
    if (::close(file->fd) != 0 && file->error == 0) file->error = errno;
    file->fd = -1;
    if (file->error == 0 && fs_atomic_rename(file->temp, file->path) != 0) file->error = errno;
    if (file->error != 0) {
        fs_replace_abort(file);
        errno = file->error;
        return false;
    }
    file->temp[0] = '\0';
    // Make the rename itself durable: flush the folder that holds the file.
    char dir[sizeof file->path];
    const char* slash = std::strrchr(file->path, '/');
    if (slash == nullptr) {
        std::strcpy(dir, ".");
    } else {
        const size_t n = slash == file->path ? 1 : size_t(slash - file->path);
        std::memcpy(dir, file->path, n);
        dir[n] = '\0';
    }
    const int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool fs_is_executable_file(const std::string& path) {
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
