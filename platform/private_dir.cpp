/*
 * Makes a folder for one user, or accepts one that is already there. Parents are created first,
 * then the last component, whose existing owner and type are checked. Errors travel back as text
 * through fail.
 */
#include "platform/private_dir.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// mkdir -p with mode 0700 for each folder it creates; existing parents are taken as they are.
bool make_parents(const std::string& path, std::string* error) {
    // Starting at 1 skips the root slash: "/a/b/c" creates "/a" and "/a/b" and leaves "/a/b/c" to
    // the caller.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(error, part + ": " + std::strerror(errno));
    }
    return true;
}

}  // namespace

bool fs_make_private_dir(const std::string& path, std::string* error) {
    if (path.empty()) return fail(error, "empty folder path");
    if (!make_parents(path, error)) return false;
    if (::mkdir(path.c_str(), 0700) == 0) {
        // mkdir's mode is reduced by the umask; chmod sets exactly 0700.
        if (::chmod(path.c_str(), 0700) != 0) return fail(error, path + ": " + std::strerror(errno));
        return true;
    }
    if (errno != EEXIST) return fail(error, path + ": " + std::strerror(errno));
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(path.c_str(), &st) != 0) return fail(error, path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return fail(error, path + ": exists but is not a folder owned by this user");
    return true;
}
