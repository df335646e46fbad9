/*
 * Renames a folder tree or copies it entry by entry, reporting errors through ec. The copy
 * recurses depth first with one shared entry counter. Both operations consult g_faults first,
 * which lets tests provoke failures.
 */
#include "platform/fs_tree.h"

#include <cerrno>

namespace fs = std::filesystem;

namespace {

struct FsTreeFaults {
    bool rename_fails = false;
    int copy_fails_after = -1;
};
FsTreeFaults g_faults;

// Copies one entry and everything under it; count is the number of entries copied so far.
bool copy_entry(const fs::path& from, const fs::path& to, int& count, std::error_code& ec) {
    // With copy_fails_after at 2, a folder and its first entry are copied and the next entry
    // fails.
    if (g_faults.copy_fails_after >= 0 && count >= g_faults.copy_fails_after) {
        ec = std::make_error_code(std::errc::io_error);
        return false;
    }
    // symlink_status looks at the link itself, so a link to a folder is not descended into and
    // cannot cause a loop.
    const fs::file_status st = fs::symlink_status(from, ec);
    if (ec) return false;
    ++count;
    switch (st.type()) {
    case fs::file_type::symlink:
        fs::copy_symlink(from, to, ec);
        return !ec;
    case fs::file_type::regular:
        fs::copy_file(from, to, fs::copy_options::none, ec);
        return !ec;
    case fs::file_type::directory: {
        // create_directory returns false without an error when the folder exists; that becomes
        // file_exists, so two trees are not merged.
        if (!fs::create_directory(to, ec)) {
            if (!ec) ec = std::make_error_code(std::errc::file_exists);
            return false;
        }
        fs::directory_iterator it(from, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec))
            if (!copy_entry(it->path(), to / it->path().filename(), count, ec)) return false;
        // An error while opening or advancing the iterator ends the loop and shows up here.
        return !ec;
    }
    default:
        ec = std::make_error_code(std::errc::not_supported);
        return false;
    }
}

}  // namespace

bool fs_tree_rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (g_faults.rename_fails) {
        ec = std::make_error_code(std::errc::cross_device_link);
        return false;
    }
    fs::rename(from, to, ec);
    return !ec;
}

bool fs_tree_copy(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    // The counter starts afresh for each copy, while the forced limit stays set.
    int count = 0;
    return copy_entry(from, to, count, ec);
}

void fs_tree_force_failures(bool rename_fails, int copy_fails_after) {
    g_faults.rename_fails = rename_fails;
    g_faults.copy_fails_after = copy_fails_after;
}

void fs_tree_reset() { g_faults = FsTreeFaults{}; }
