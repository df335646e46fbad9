/*
 * Sorts slot files that carry no disc token into one folder per BIOS and counts such files in a
 * folder. The migration checks its marker, lists the root, picks a folder for each file from its
 * snapshot header, moves the files and then writes the marker. The same name test selects files
 * for both the migration and the count. File system errors don't stop the work: a file that can't
 * be moved stays where it is and is counted as skipped.
 */
#include "runtime/savestate/slot_folders.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs.h"
#include "runtime/savestate/snapshot_format.h"

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

void make_dir(const char* path) {
    std::error_code ec;
    fs::create_directory(fs::path(path), ec);
}

// The folder a legacy file belongs in, from the first 12 bytes of its header.
const char* target_folder(const std::string& path, uint32_t openbios_identity) {
    uint8_t head[12];
    FILE* f = fs_open_read(path);
    if (f == nullptr) return SCPH1001_FOLDER;
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n != sizeof head) return SCPH1001_FOLDER;
    uint32_t magic, version, bios;
    std::memcpy(&magic, head, 4);
    std::memcpy(&version, head + 4, 4);
    std::memcpy(&bios, head + 8, 4);
    const bool snapshot = magic == SNAPSHOT_MAGIC && version >= SNAPSHOT_VERSION_MIN && version <= SNAPSHOT_VERSION;
    // An unreadable, short or foreign file falls to scph1001. The zero test keeps a header whose
    // BIOS word is 0 from matching when no OpenBIOS identity is given.
    return snapshot && openbios_identity != 0 && bios == openbios_identity ? OPENBIOS_FOLDER : SCPH1001_FOLDER;
}

}  // namespace

void mkdir_p(const char* path) {
    if (path == nullptr) return;
    char p[512];
    std::snprintf(p, sizeof p, "%s", path);
    size_t n = std::strlen(p);
    while (n > 1 && is_separator(p[n - 1])) p[--n] = '\0';
    if (n == 0) return;
    if (n == 1) {
        make_dir(p);
        return;
    }
    // Starting at 1 keeps a leading separator from cutting the path to an empty string: "/a/b"
    // creates "/a", then "/a/b".
    for (size_t i = 1; i < n; ++i) {
        if (!is_separator(p[i])) continue;
        if (i == 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) continue;   // "C:\"
        p[i] = '\0';
        make_dir(p);
        p[i] = '/';
    }
    make_dir(p);
}

bool slot_legacy_name(const char* name) {
    if (std::strncmp(name, "state_", 6) != 0) return false;
    const char* p = name + 6;
    int hex = 0;
    while (std::isxdigit(static_cast<unsigned char>(p[hex]))) ++hex;
    if (hex < 1 || hex > 8) return false;
    p += hex;
    if (std::strncmp(p, "_slot", 5) != 0) return false;
    p += 5;
    // The first digit test fails on the terminator, so p[1] is read only when p[0] is a digit. The
    // slot number has no range check: "state_1A_slot99.pst" passes.
    if (!std::isdigit(static_cast<unsigned char>(p[0])) || !std::isdigit(static_cast<unsigned char>(p[1]))) return false;
    return std::strcmp(p + 2, ".pst") == 0;
}

void slot_migrate_legacy(const char* root, uint32_t openbios_identity) {
    const fs::path base(root);
    const std::string marker = (base / SLOT_MIGRATION_MARKER).string();
    if (fs_file_size(marker) >= 0) return;
    mkdir_p(root);
    // Names first, moves after: the listing does not see its own folder change under it.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, because the loop stops on ec and one failed type query must not
        // end the listing.
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        std::string name = it->path().filename().string();
        if (slot_legacy_name(name.c_str())) names.push_back(std::move(name));
    }
    int moved = 0, skipped = 0;
    for (const std::string& name : names) {
        const fs::path source = base / name;
        const fs::path target_dir = base / target_folder(source.string(), openbios_identity);
        mkdir_p(target_dir.string().c_str());
        const fs::path target = target_dir / name;
        std::error_code move_ec;
        // Rename can replace an existing file on POSIX systems, so a file already in the target
        // folder wins and the legacy one stays in the root.
        if (fs::exists(target, move_ec)) {
            ++skipped;
            continue;
        }
        fs::rename(source, target, move_ec);
        if (move_ec) ++skipped;
        else ++moved;
    }
    char text[128];
    const int n = std::snprintf(text, sizeof text, "tanvelisk-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // Written after the moves, so an interrupted run starts again with the files still in the
    // root. Skipped files don't hold it back.
    fs_write_file_atomic(marker, text, size_t(n));
    if (moved > 0 || skipped > 0) {
        std::printf("tanvelisk: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, root);
        std::fflush(stdout);
    }
}

int slot_count_legacy(const char* folder) {
    int count = 0;
    std::error_code ec;
    // An empty path can't be listed, so it becomes the current directory. A folder that can't be
    // opened counts as 0.
    for (fs::directory_iterator it(fs::path(folder[0] != '\0' ? folder : "."), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) && slot_legacy_name(it->path().filename().string().c_str())) ++count;
    }
    return count;
}
