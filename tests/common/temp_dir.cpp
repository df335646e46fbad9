#include "common/temp_dir.h"

#include "platform/spawn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

bool make_fifo(const std::string& path) { return platform_spawn({"mkfifo", path}).status == 0; }

ScopedTempDir::ScopedTempDir(const std::string& prefix) {
    // mkdtemp picks the name and creates the folder in one step, so two tests (or two test
    // programs run side by side) never share a folder.
    std::string templ = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a temporary folder from " + templ + ": " + std::strerror(errno));
    path_ = templ;
}

ScopedTempDir::~ScopedTempDir() {
    // A test may have taken away the write permission to check a failure path; give it back
    // so the folder's contents can be removed.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}
