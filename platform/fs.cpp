/*
 * Reads whole regular files under a size limit, and replaces files by writing a temporary beside
 * the target, flushing it and renaming it over. Two writers do the replacing: publish takes all
 * the data in one call, while the fs_replace_ functions take it in pieces through an FsReplaceFile
 * that carries the descriptor and the first error from begin to commit or abort. Both get their
 * temporary from create_temp_named and finish through fs_publish_mode and fs_atomic_rename.
 * Temporary names contain the writer's process id, which is how clean-up tells leftovers from
 * files still being written. Causes of failure travel in errno, so they are saved or turned into
 * text before a later call can overwrite them.
 */
#include "platform/fs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno at the moment of the call, so callers run it before close or any other clean-up that
// could change the cause.
void set_error(std::string* error, const std::string& what, const std::string& path) {
    if (error) *error = what + " " + path + ": " + std::strerror(errno);
}

// write may take fewer bytes than asked, so the loop advances by what was accepted until nothing
// is left. A signal that interrupts the call is retried; on any other failure errno is left for
// the caller.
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

// The mode a new file gets once it is published: 0644 less the process's umask, read once while
// start-up is still single-threaded (umask(2) can only be read by setting it).
const mode_t kPublishedMode = [] {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // fchmod does not apply the umask by itself, so it is taken off here: a umask of 027 gives
    // 0640, and 077 gives 0600.
    return mode_t(0644) & ~mask;
}();

// Temporaries are created afresh, never through a link someone planted at the name, and stay
// private to their writer until they are renamed into place.
int create_exclusive(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Opens base (or base.1, base.2, ... when that name is already taken) exclusively; the name
// used is left in chosen.
int create_temp_named(const std::string& base, std::string& chosen, int (*create)(const char*)) {
    // Tries base, then base.1 up to base.15. Only EEXIST moves on to the next name; any other
    // error, such as a missing folder, would be the same for all of them and is returned at once.
    for (int n = 0; n < 16; ++n) {
        chosen = n == 0 ? base : base + "." + std::to_string(n);
        const int fd = create(chosen.c_str());
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// "a/b/c" gives "a/b" and "c", "/c" gives "/" and "c", and a bare "c" gives "." and "c", so dir
// can always be opened as a folder.
void split_path(const std::string& path, std::string& dir, std::string& name) {
    const size_t slash = path.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool all_digits(const char* s, size_t n) {
    // An empty run is refused, so names such as "x.tmp." and "x.tmp.12." do not count as
    // temporaries of x.
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

// For path "d/save.dat" the candidate "save.dat.tmp.412.3" matches with pid 412: the prefix is
// "save.dat.tmp.", the digits up to the next dot are the process id, and what follows that dot
// must be digits to the end. *pid is written only on a match.
bool fs_temp_name_owner(const std::string& path, const std::string& candidate, long* pid) {
    std::string dir, name;
    split_path(path, dir, name);
    const std::string prefix = name + ".tmp.";
    if (candidate.size() <= prefix.size() || candidate.compare(0, prefix.size(), prefix) != 0) return false;
    const char* rest = candidate.c_str() + prefix.size();
    const char* dot = std::strchr(rest, '.');
    const size_t pid_len = dot ? size_t(dot - rest) : std::strlen(rest);
    // Nine digits at most keep the value below 2^31, so the later conversion to pid_t cannot
    // overflow.
    if (!all_digits(rest, pid_len) || pid_len > 9) return false;
    if (dot && !all_digits(dot + 1, std::strlen(dot + 1))) return false;
    if (pid) *pid = std::strtol(std::string(rest, pid_len).c_str(), nullptr, 10);
    return true;
}

int fs_remove_stale_temps(const std::string& path) {
    std::string dir, name;
    split_path(path, dir, name);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    int removed = 0;
    const long self = long(::getpid());
    while (const dirent* e = ::readdir(d)) {
        long pid = 0;
        // Temporaries of this very process are skipped, as another thread may be writing one right
        // now.
        if (!fs_temp_name_owner(path, e->d_name, &pid) || pid == self) continue;
        // A writer that is still running keeps its temporary; kill(pid, 0) only asks.
        if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)) continue;
        // Reached when kill answered ESRCH, or when the name holds pid 0, which is not asked about
        // because kill(0, ...) addresses the caller's whole process group. EPERM means the process
        // exists under another user, so it counts as running.
        const std::string victim = dir + "/" + e->d_name;
        struct stat st;
        // unlink removes a link itself, never what it points at; folders are left alone.
        if (::lstat(victim.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(victim.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

std::string fs_temp_name(const std::string& path) { return path + ".tmp." + std::to_string(long(::getpid())); }

// Stale files go first, which also frees their names. The descriptor belongs to the caller, who
// has to close it, set the mode and rename; temp receives the last name tried even when -1 is
// returned.
int fs_create_temp(const std::string& path, std::string* temp) {
    fs_remove_stale_temps(path);
    std::string chosen;
    const int fd = create_temp_named(fs_temp_name(path), chosen, create_exclusive);
    if (temp) *temp = chosen;
    return fd;
}

bool fs_publish_mode(int fd) { return ::fchmod(fd, kPublishedMode) == 0; }

namespace {

// "<name><tag>.<pid>.<six characters>": a private folder of fs_make_private_temp_dir.
bool private_dir_owner(const std::string& name, const std::string& tag, const char* candidate, long* pid) {
    const std::string prefix = name + tag + ".";
    const size_t n = std::strlen(candidate);
    // The 7 is the dot plus the six characters mkdtemp fills in. With the prefix "a.t.", the
    // candidate "a.t.88.Qx12Zb" has 13 characters, so 13 - 4 - 7 leaves 2 digits of process id.
    // Requiring more than prefix plus 7 keeps pid_len at 1 or above and the subtraction from
    // wrapping.
    if (n <= prefix.size() + 7 || std::strncmp(candidate, prefix.c_str(), prefix.size()) != 0) return false;
    const char* rest = candidate + prefix.size();
    const size_t pid_len = n - prefix.size() - 7;
    if (rest[pid_len] != '.' || !all_digits(rest, pid_len) || pid_len > 9) return false;
    *pid = std::strtol(std::string(rest, pid_len).c_str(), nullptr, 10);
    return true;
}

// Goes one level deep: unlink does not remove a folder, so a folder with a subfolder in it stays,
// since rmdir takes only empty ones. Results are not reported.
void remove_private_dir(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            ::unlink((dir + "/" + e->d_name).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

}  // namespace

std::string fs_make_private_temp_dir(const std::string& path, const std::string& tag) {
    std::string dir, name;
    split_path(path, dir, name);
    const long self = long(::getpid());
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string entry = dir + "/" + e->d_name;
            long pid = 0;
            struct stat st;
            // lstat describes the entry itself, so a symbolic link with a matching name is not
            // taken for a folder further down.
            if (::lstat(entry.c_str(), &st) != 0) continue;
            if (name + tag == e->d_name && !S_ISDIR(st.st_mode)) {
                ::unlink(entry.c_str());   // the single temporary older builds wrote
                continue;
            }
            if (!private_dir_owner(name, tag, e->d_name, &pid) || pid == self) continue;
            if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)) continue;
            // Only a real folder owned by the effective user is emptied; a link or another user's
            // folder of the same pattern is left alone.
            if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) remove_private_dir(entry);
        }
        ::closedir(d);
    }
    std::string pattern = path + tag + "." + std::to_string(self) + ".XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, zero-terminated
    // buffer, and the final name is read back from it.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return {};
    return std::string(buf.data());
}

void fs_remove_private_temp_dir(const std::string& dir) { remove_private_dir(dir); }

namespace {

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
    // Asks about the open descriptor rather than the path, so the answer is for the file that will
    // be read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        set_error(error, "cannot read", path);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        // The message is put together by hand because fstat succeeded and errno holds no cause for
        // this refusal.
        if (error) *error = "cannot read " + path + ": not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// publish and fs_replace_commit both rename through this pointer, so a replacement affects both
// writers.
int (*fs_atomic_rename)(const char* from, const char* to) = ::rename;

std::FILE* fs_open_read(const std::string& path, std::string* error) {
    int fd = open_regular(path, error);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        // fdopen takes over the descriptor only when it succeeds; on failure it is still ours to
        // close, after the message has used errno.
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
        // Each read is capped at what is left of limit, so out never grows past it and the
        // subtraction cannot wrap. With max_bytes 100 the limit is 101: a 250-byte file stops at
        // 101 bytes, while a 100-byte file ends on a read that returns 0.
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
    // Only the extra byte can make out longer than max_bytes; it is dropped here, so a file of
    // exactly max_bytes is not reported as truncated. With SIZE_MAX there is no extra byte and
    // this never holds.
    if (out.size() > max_bytes) {
        out.resize(max_bytes);
        if (truncated) *truncated = true;
    }
    return true;
}

int64_t fs_file_size(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a regular file reports the size of its target.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

namespace {

// A temporary name a caller chose for its own writes is its own: what is left at that name (by
// a write that was killed, or planted there) is removed, never followed.
void remove_leftover(const std::string& temp) {
    std::string dir, name;
    split_path(temp, dir, name);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        // Matches the numbered names create_temp_named makes: for "x.new" that is "x.new.3" but
        // not "x.new.bak" or "x.new.". The length test comes first so that the index after the
        // name stays inside the string.
        const bool numbered = n > name.size() + 1 && std::strncmp(e->d_name, name.c_str(), name.size()) == 0 &&
                              e->d_name[name.size()] == '.' && all_digits(e->d_name + name.size() + 1, n - name.size() - 1);
        if (name != e->d_name && !numbered) continue;
        const std::string victim = dir + "/" + e->d_name;
        struct stat st;
        if (::lstat(victim.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(victim.c_str());
    }
    ::closedir(d);
}

FsPublishResult publish(const std::string& path, const std::string& temp, const void* data, size_t size);

}  // namespace

// Unlike fs_write_file_atomic, whose names carry a process id, a caller's fixed name says nothing
// about its writer. Leftovers there are therefore removed without asking whether a writer still
// runs, so two writers must not use the same temp name at once.
FsPublishResult fs_publish_file(const std::string& path, const std::string& temp, const void* data, size_t size) {
    remove_leftover(temp);
    return publish(path, temp, data, size);
}

namespace {

// The steps run in a fixed order: create, write, set the mode, fsync, close, rename. The rename
// comes last, so path shows either the old contents or the complete new ones.
FsPublishResult publish(const std::string& path, const std::string& temp, const void* data, size_t size) {
    fs_remove_stale_temps(path);
    std::string tmp;
    int fd = create_temp_named(temp, tmp, create_exclusive);
    if (fd < 0) return FS_PUBLISH_CREATE_FAILED;
    FsPublishResult result = FS_PUBLISHED;
    int cause = 0;
    // The first failing step stops the chain, so errno belongs to it. Flushing before the rename
    // keeps a crash from leaving path pointing at data that never reached the disk.
    if (!write_all(fd, static_cast<const uint8_t*>(data), size) || !fs_publish_mode(fd) || ::fsync(fd) != 0) {
        result = FS_PUBLISH_WRITE_FAILED;
        cause = errno;
    }
    // close can report a late write error, so it counts as a failed write, but it must not replace
    // the cause of an earlier one.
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
        // close and unlink may have changed errno; callers build their message from it.
        errno = cause;
        return result;
    }
    // Make the rename itself durable: flush the folder that holds the file.
    std::string dir = ".";
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
    // Best effort: the rename has already taken effect, so a folder that cannot be opened or
    // flushed does not turn the result into a failure.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return FS_PUBLISHED;
}

}  // namespace

bool fs_write_file_atomic(const std::string& path, const void* data, size_t size, std::string* error) {
    const std::string tmp = fs_temp_name(path);
    switch (publish(path, tmp, data, size)) {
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
    // The descriptor is not used for the copy; opening it only establishes that path is a readable
    // regular file before the old backup is removed.
    int fd = open_regular(path, error);
    if (fd < 0) return false;
    ::close(fd);
    // A fresh link of the same file: unlink first, link refuses an existing name.
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
        set_error(error, "cannot replace", backup);
        return false;
    }
    // Both names now refer to one file. A later replacement by rename gives path a new file and
    // leaves the old contents under backup, whereas writing into path in place would change both.
    if (::link(path.c_str(), backup.c_str()) == 0) return true;
    // No hard links here: copy the bytes (a backup is of a file the caller cares about, so a
    // size limit far above any such file only guards memory).
    constexpr size_t kMaxCopy = size_t(256) << 20;
    std::vector<uint8_t> bytes;
    bool longer = false;
    if (!fs_read_file(path, bytes, kMaxCopy, error, &longer)) return false;
    // A cut-off copy would look like a complete backup, so none is written.
    if (longer) {
        if (error) *error = "cannot keep a backup of " + path + ": the file is too large";
        return false;
    }
    return fs_write_file_atomic(backup, bytes.data(), bytes.size(), error);
}

std::string fs_executable_dir() {
    char buf[4096];
    // readlink adds no terminating zero, hence the byte held back for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

// ---- streamed atomic replacement ----

static int system_create(const char* path) { return create_exclusive(path); }
// Fits write to the pointer type of the step below, which returns long.
static long system_write(int fd, const void* data, size_t size) { return long(::write(fd, data, size)); }

int (*fs_replace_create_step)(const char* path) = system_create;
long (*fs_replace_write_step)(int fd, const void* data, size_t size) = system_write;

// Sets every field before anything can fail, so fs_replace_abort may be called on the record after
// a failed begin as well.
bool fs_replace_begin(FsReplaceFile* file, const char* path) {
    file->fd = -1;
    file->error = 0;
    file->written = 0;
    file->path[0] = file->temp[0] = '\0';
    const size_t n = path != nullptr ? std::strlen(path) : 0;
    // The longest accepted path has 1023 characters, leaving room for the terminating zero. A null
    // or empty path is refused with the same error.
    if (n == 0 || n >= sizeof file->path) {
        file->error = errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(file->path, path, n + 1);
    fs_remove_stale_temps(path);
    std::string chosen;
    file->fd = create_temp_named(fs_temp_name(path), chosen, fs_replace_create_step);
    if (file->fd < 0) {
        file->error = errno;
        return false;
    }
    // Fits without being cut: 1023 characters of path leave 77 bytes of temp for ".tmp.", the
    // process id, a number up to ".15" and the terminating zero.
    std::snprintf(file->temp, sizeof file->temp, "%s", chosen.c_str());
    return true;
}

// The first error sticks: later calls return false without writing, so a caller may check only the
// result of fs_replace_commit. A size of 0 succeeds without a write.
bool fs_replace_write(FsReplaceFile* file, const void* data, size_t size) {
    if (file->fd < 0 || file->error != 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const long w = fs_replace_write_step(file->fd, p, size);
        if (w < 0 && errno == EINTR) continue;
        // A result of 0 for a non-empty request sets no errno, so it is recorded as EIO; retrying
        // it could loop for ever.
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

// Can be called repeatedly and after a commit: a closed descriptor and an empty temp name are
// skipped. errno is put back so that clean-up does not hide the failure that led here.
void fs_replace_abort(FsReplaceFile* file) {
    const int saved = errno;
    if (file->fd >= 0) ::close(file->fd);
    file->fd = -1;
    if (file->temp[0] != '\0') ::unlink(file->temp);
    file->temp[0] = '\0';
    errno = saved;
}

bool fs_replace_commit(FsReplaceFile* file) {
    // Nothing is open: begin failed, or the record was already committed or aborted. The error
    // from begin is kept if there is one, otherwise EBADF is reported.
    if (file->fd < 0) {
        if (file->error == 0) file->error = EBADF;
        fs_replace_abort(file);
        errno = file->error;
        return false;
    }
    // From here each step runs only while error is 0, except close, which must run in any case. An
    // earlier failed write thus skips straight to closing and removing the temporary.
    if (file->error == 0 && !fs_publish_mode(file->fd)) file->error = errno;
    if (file->error == 0 && ::fsync(file->fd) != 0) file->error = errno;
    if (::close(file->fd) != 0 && file->error == 0) file->error = errno;
    // Cleared at once, as the number may be reused by another open and fs_replace_abort must not
    // close it a second time.
    file->fd = -1;
    if (file->error == 0 && fs_atomic_rename(file->temp, file->path) != 0) file->error = errno;
    if (file->error != 0) {
        fs_replace_abort(file);
        errno = file->error;
        return false;
    }
    // The temporary now is the target; with the name emptied, a later fs_replace_abort has nothing
    // to remove.
    file->temp[0] = '\0';
    // Make the rename itself durable: flush the folder that holds the file.
    char dir[sizeof file->path];
    const char* slash = std::strrchr(file->path, '/');
    if (slash == nullptr) {
        std::strcpy(dir, ".");
    } else {
        // For "/a" the slash itself is kept, giving "/"; for "x/a" the length is 1 and gives "x".
        // The result is shorter than path, so it fits in dir with its terminating zero.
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

bool fs_file_trusted(const std::string& path, std::string* why) {
    const auto refuse = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    // All checks below use the resolved path, so they apply to the real file and its real folder,
    // not to a link or the folder holding the link.
    char resolved[4096];
    if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr) return refuse(path + ": cannot be found");
    const std::string final_path = resolved;
    // Mode 0644 passes and 0664 does not; a folder with 01777 is refused too, because the sticky
    // bit is not considered. Ownership is compared with the real user id, not the effective one.
    const auto owner_ok = [](const struct stat& st) {
        return (st.st_uid == ::getuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    struct stat st;
    if (::stat(final_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(final_path + ": not a regular file");
    if (!owner_ok(st)) return refuse(final_path + ": file owned by another user or writable by group or others");
    // realpath returns an absolute path, so a slash is always found.
    const size_t slash = final_path.find_last_of('/');
    const std::string dir = slash == 0 ? "/" : final_path.substr(0, slash);
    struct stat ds;
    if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) return refuse(dir + ": folder cannot be read");
    // A sticky folder (like /tmp) lets nobody replace another user's file, but anyone may add one.
    if (!owner_ok(ds)) return refuse(dir + ": folder owned by another user or writable by group or others");
    return true;
}

// The regular-file test is needed because folders carry execute bits too. access answers for the
// real user id.
bool fs_is_executable_file(const std::string& path) {
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
