/*
 * Reduces disc paths to a comparable key, through which both the choice by number and the index
 * search match discs; resolving the file to mount is left to disc_mount_resolve.
 */
#include "app/disc_choice.h"

#include <filesystem>

#include "runtime/cdrom/disc_mount.h"

std::string disc_key(const std::string& path) {
    std::string stem = std::filesystem::path(path).stem().string();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return stem;
}

std::string select_disc_by_number(const std::vector<std::string>& discs, int n, const std::string& current) {
    if (discs.size() < 2 || n < 1 || static_cast<size_t>(n) > discs.size()) return current;
    const std::string& entry = discs[static_cast<size_t>(n - 1)];
    // With current "b/Game2.cue" and entry "a/GAME2.bin" both keys are "GAME2", so the caller gets
    // its own path back, not the list's.
    if (!current.empty() && disc_key(current) == disc_key(entry)) return current;
    return entry;
}

int disc_list_index(const std::vector<std::string>& discs, const std::string& path) {
    if (path.empty()) return -1;
    const std::string key = disc_key(path);
    for (size_t i = 0; i < discs.size(); ++i)
        if (disc_key(discs[i]) == key) return static_cast<int>(i);
    return -1;
}

std::string choose_mount_path(const std::string& path) { return disc_mount_resolve(path).mount_path; }
