/*
 * Lists the regular files of a folder by pattern and creates single folders, judging both by what
 * stat reports.
 */
#include "platform/dir_match.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

std::vector<std::string> fs_dir_matching(const std::string& dir, const char* pattern) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (fnmatch(pattern, e->d_name, 0) != 0) continue;
        struct stat st;
        const std::string full = dir + "/" + e->d_name;
        // stat follows symbolic links, so a link to a regular file is listed too.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

bool fs_make_dir(const std::string& path) {
    // The result is ignored because an existing folder also fails here; the stat below decides.
    mkdir(path.c_str(), 0755);
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
