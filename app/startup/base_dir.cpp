/*
 * Finds the folder the program runs from and turns configured names into paths below or above it.
 * The general resolvers try the name as given first and then walk from the base directory towards
 * the root, so the nearest match wins. BIOS lookup adds a second way to match: files are compared
 * by a key cut from their name, so a differently named file of the same model can stand in.
 * Nothing is cached; each call asks the file system again, and the current directory affects the
 * result for relative names.
 */
#include "app/startup/base_dir.h"

#include "platform/fs.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Any kind of entry counts; "not found" and every error do not.
bool entry_exists(const fs::path& p) {
    if (p.empty()) return false;
    std::error_code ec;
    // status follows links, so a link whose target is gone counts as missing. The error_code
    // overload keeps an unreadable folder from throwing.
    fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

fs::path absolute_or_empty(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? fs::path() : abs;
}

fs::path absolute_or_same(const fs::path& p) {
    fs::path abs = absolute_or_empty(p);
    return abs.empty() ? p : abs;
}

// Only a to z change, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through intact.
std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// An empty string counts as unset at each step. The path is made absolute before its parent is
// taken, because a bare "game" has no parent, while "/opt/x/game" gives "/opt/x".
fs::path base_dir_from(const std::string& executable_dir, const char* appimage, const char* program_path) {
    if (!executable_dir.empty()) return fs::path(executable_dir);
    if (appimage && *appimage) {
        fs::path abs = absolute_or_empty(appimage);
        fs::path dir = abs.parent_path();
        if (!dir.empty()) return dir;
    }
    if (program_path && *program_path) {
        fs::path abs = absolute_or_empty(program_path);
        fs::path dir = abs.parent_path();
        if (!dir.empty()) return dir;
    }
    return fs::path(".");
}

fs::path base_dir_resolve(const char* program_path) {
    return base_dir_from(fs_executable_dir(), std::getenv("APPIMAGE"), program_path);
}

fs::path find_ancestor_containing(const fs::path& start, const fs::path& relative) {
    std::error_code ec;
    fs::path folder = fs::absolute(start, ec);
    if (ec) {
        folder = fs::current_path(ec);
        if (ec) return {};
    }
    // A start that is a file, or does not exist, is replaced by its parent before the search
    // begins.
    if (!fs::is_directory(folder, ec)) folder = folder.parent_path();
    while (!folder.empty()) {
        if (entry_exists(folder / relative)) return folder;
        fs::path parent = folder.parent_path();
        // The parent of a root is the root itself, so without the equality test the loop would
        // never end.
        if (parent.empty() || parent == folder) break;
        folder = parent;
    }
    return {};
}

fs::path resolve_config_path(const char* name, const char* program_path) {
    if (!name || !*name) return {};
    fs::path p(name);
    if (entry_exists(p)) return absolute_or_same(p);
    // Joining an absolute path to a base yields the absolute path again, so searching further
    // would only repeat the failed test.
    if (p.is_absolute()) return {};
    fs::path base = base_dir_resolve(program_path);
    if (entry_exists(base / p)) return absolute_or_same(base / p);
    fs::path dir = find_ancestor_containing(base, p);
    if (!dir.empty()) return absolute_or_same(dir / p);
    return {};
}

fs::path resolve_stored_path(const char* program_path, const fs::path& path) {
    if (path.empty()) return {};
    return resolve_against_base(base_dir_resolve(program_path), path);
}

fs::path path_cfg_file(const char* program_path, const char* name) {
    return base_dir_resolve(program_path) / name;
}

// "abc-12x.bin" has the stem "abc-12x" and gives the key "12X"; a stem without a dash is used
// whole.
std::string bios_name_key(const fs::path& path) {
    std::string stem = path.stem().string();
    size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    return ascii_upper(stem);
}

bool bios_name_matches(const fs::path& path, const std::string& key) {
    // A stem ending in a dash has an empty key, so an empty key must match nothing. The key has to
    // be upper case already, as bios_name_key returns it.
    if (key.empty()) return false;
    std::string ext = ascii_lower(path.extension().string());
    if (ext != ".bin" && ext != ".rom") return false;
    return bios_name_key(path) == key;
}

// Directory order is unspecified, so when several files share the key, which one is returned
// depends on the file system.
fs::path find_bios_in_directory(const std::string& key, const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return {};
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return {};
        // A separate error code lets one unreadable entry be skipped without ending the scan.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;   // links count by their target
        if (bios_name_matches(it->path(), key)) return it->path();
    }
    return {};
}

// Returns its argument unchanged when no alias exists, so callers detect a find by comparing the
// result with what they passed. For a bare name the parent is empty: the first scan finds nothing
// and the second looks in "bios" under the current directory.
fs::path find_bios_image_alias(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    if (entry_exists(path) && !fs::is_directory(path, ec)) return path;
    std::string key = bios_name_key(path);
    fs::path parent = path.parent_path();
    fs::path found = find_bios_in_directory(key, parent);
    if (!found.empty()) return found;
    found = find_bios_in_directory(key, parent / "bios");
    if (!found.empty()) return found;
    return path;
}

fs::path resolve_bios_path(const char* name, const char* program_path) {
    if (!name || !*name) return {};
    fs::path p(name);
    if (entry_exists(p)) return absolute_or_same(p);
    fs::path alias = find_bios_image_alias(p);
    if (alias != p) return absolute_or_same(alias);
    // An absolute name is returned even though nothing was found there, so a non-empty result does
    // not prove that the file exists.
    if (p.is_absolute()) return p;

    fs::path base = base_dir_resolve(program_path);
    // The exact name is searched through all ancestors before any alias is considered, so an exact
    // match further up beats an alias closer by.
    fs::path dir = find_ancestor_containing(base, p);
    if (!dir.empty()) return dir / p;

    // An alias of the name in any ancestor of the base directory.
    fs::path folder = absolute_or_same(base);
    while (!folder.empty()) {
        fs::path candidate = folder / p;
        fs::path r = find_bios_image_alias(candidate);
        if (r != candidate && entry_exists(r)) return r;
        fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) break;
        folder = parent;
    }

    fs::path nested = fs::path("tanvelisk-v4") / p;
    dir = find_ancestor_containing(base, nested);
    if (!dir.empty()) return dir / nested;
    return p;
}
