// File-system and text helpers of the disc image readers, on std::filesystem with error codes.
#include "runtime/cdrom/disc_path.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool fs_entry_exists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::exists(fs::path(path), ec) && !ec;
}

bool fs_is_file(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::file_status st = fs::status(fs::path(path), ec);
    if (ec) return false;
    // status follows links, so a link to a file counts, as does a device node.
    return fs::exists(st) && !fs::is_directory(st);
}

bool fs_is_dir(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_directory(fs::path(path), ec) && !ec;
}

std::vector<std::string> fs_list_dir(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder.empty() ? "." : folder), ec);
    if (ec) return out;
    // increment(ec) is used because ++ could throw on a failed step; a failure also turns the
    // iterator into the end, which closes the loop.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        out.push_back(it->path().string());
    }
    return out;
}

std::string path_folder(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return std::string();
    // Cutting "/name" at 0 would leave an empty string, which fs_list_dir reads as the current
    // directory.
    if (cut == 0) return path.substr(0, 1);  // "/name": the root folder
    return path.substr(0, cut);
}

std::string ascii_upper(const std::string& s) {
    std::string u(s);
    // toupper is undefined for negative values other than EOF, which a signed char gives for bytes
    // from 0x80 on.
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}
