// Mount resolution: prefer the complete cue sheet behind a BIN or plain image, fall back to a
// plain image when a cue sheet cannot be used, and word the substitution for the player.
#include "runtime/cdrom/disc_mount.h"

#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_path.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const kImageExts[] = {".bin", ".img", ".iso", ".car"};

bool has_image_ext(const std::string& p) {
    for (const char* e : kImageExts)
        if (path_has_extension(p, e)) return true;
    return false;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The path with its extension (from the file name's last dot) replaced.
std::string replace_extension(const std::string& p, const char* ext) {
    // Both separators are accepted, and name_at becomes the index of the file name's first
    // character.
    size_t name_at = p.find_last_of("/\\");
    name_at = (name_at == std::string::npos) ? 0 : name_at + 1;
    size_t dot = p.find_last_of('.');
    // A dot inside a folder name, or one that begins the file name, is no extension, so ext is
    // appended: "/a.b/disc" has its dot at 2 and its name at 5 and gives "/a.b/disc.cue".
    if (dot == std::string::npos || dot <= name_at) return p + ext;
    return p.substr(0, dot) + ext;
}

std::string stem_of(const std::string& p) {
    std::string name = path_file_name(p);
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// A plain image to mount in place of an unusable cue sheet, or "".
std::string cue_fallback(const std::string& cue, const CueSheet& sheet) {
    // Candidates run from closest to loosest: the file of the first data track, then a BINARY file
    // the sheet names that exists, then an image sharing the sheet's name. The index can lie past
    // the end of files, hence the bound test before it is used.
    size_t first = cue_sheet_first_data_file(sheet);
    if (first < sheet.files.size() && sheet.files[first].binary && sheet.files[first].exists)
        return sheet.files[first].path;
    for (const CueFile& f : sheet.files)
        if (f.binary && f.exists) return f.path;
    for (const char* e : kImageExts) {
        std::string p = replace_extension(cue, e);
        if (fs_is_file(p)) return p;
    }
    // Reached when none of the fixed extensions gave a file. The stem must match exactly,
    // has_image_ext judges the extension, and the first match in listing order wins.
    std::string folder = path_folder(cue);
    // An empty folder means the current directory, but fs_is_dir answers false for an empty
    // string, so "." is tested in its place.
    if (fs_is_dir(folder.empty() ? std::string(".") : folder)) {
        const std::string stem = stem_of(cue);
        for (const std::string& entry : fs_list_dir(folder))
            if (stem_of(entry) == stem && has_image_ext(entry) && fs_is_file(entry)) return entry;
    }
    return std::string();
}

}  // namespace

std::string path_make_absolute(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    return abs.string();
}

std::string path_file_name(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return (cut == std::string::npos) ? path : path.substr(cut + 1);
}

bool paths_same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs_entry_exists(a) && fs_entry_exists(b)) {
        // Asks the file system, so two spellings or links that lead to one file match. An error or
        // a mismatch drops to the text comparison below.
        bool same = fs::equivalent(fs::path(a), fs::path(b), ec);
        if (!ec && same) return true;
    }
    // Works on text alone, so it also serves when a file is missing: "a\.\b.bin" and "a/b.bin"
    // both become "a/b.bin". Separators are unified first because on POSIX a backslash is an
    // ordinary name character to fs::path.
    auto norm = [](std::string s) {
        for (char& c : s)
            if (c == '\\') c = '/';
        return fs::path(s).lexically_normal().generic_string();
    };
    return norm(a) == norm(b);
}

bool cue_sheet_references_image(const std::string& image_path, const std::string& cue_path) {
    CueSheet sheet = cue_sheet_parse(cue_path);
    if (!cue_sheet_is_complete(sheet)) return false;
    for (const CueFile& f : sheet.files)
        if (paths_same_file(f.path, image_path)) return true;
    return false;
}

// The paths start out as the given file, so an early return leaves it to be mounted unchanged. A
// cue sheet is checked and perhaps traded for an image; for an image, a sheet that lists it is
// searched.
DiscMountChoice disc_mount_resolve(const std::string& given) {
    DiscMountChoice c;
    c.path = path_make_absolute(given);
    c.mount_path = c.path;
    c.data_path = c.path;
    if (c.path.empty() || path_has_extension(c.path, ".chd")) return c;

    if (path_has_extension(c.path, ".cue")) {
        CueSheet sheet = cue_sheet_parse(c.path);
        const std::string cue_name = quoted(path_file_name(c.path));
        if (cue_sheet_is_complete(sheet)) {
            c.is_cue = 1;
            size_t first = cue_sheet_first_data_file(sheet);
            c.data_path = first < sheet.files.size() ? sheet.files[first].path : c.path;
            return c;
        }
        std::string fallback = cue_fallback(c.path, sheet);
        if (!fallback.empty()) {
            c.mount_path = path_make_absolute(fallback);
            c.data_path = c.mount_path;
            c.fell_back = 1;
            c.message = "The cue sheet " + cue_name + " does not resolve to a usable BINARY payload; falling back to " +
                        quoted(path_file_name(c.mount_path)) +
                        ". CD audio tracks described by the cue will not be available.";
        } else if (!sheet.ok) {
            // The causes are tested in order: unreadable, then non-BINARY, then missing files. A
            // sheet with both a WAVE entry and a missing file therefore reports the WAVE entry.
            c.message = "The cue sheet " + cue_name + " could not be read.";
        } else if (cue_sheet_has_non_binary(sheet)) {
            c.message = "The cue sheet " + cue_name +
                        " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                        "cannot be mounted.";
        } else if (!sheet.files.empty()) {
            std::string list;
            for (const CueFile& f : sheet.files) {
                if (f.exists) continue;
                if (!list.empty()) list += ", ";
                list += quoted(f.name);
            }
            c.message = "The cue sheet " + cue_name + " references files that are not next to it: " + list + ".";
        } else {
            c.message = "The cue sheet " + cue_name + " names no FILE.";
        }
        // Without a fallback, mount_path still names the cue sheet while is_cue and fell_back are
        // both 0; message carries the reason.
        return c;
    }

    if (!has_image_ext(c.path)) return c;

    // A BIN or plain image: find the cue sheet that references it.
    std::string cue;
    const std::string beside = replace_extension(c.path, ".cue");
    if (fs_entry_exists(beside) && cue_sheet_references_image(c.path, beside)) {
        cue = beside;
    } else {
        std::string folder = path_folder(c.path);
        if (fs_is_dir(folder.empty() ? std::string(".") : folder)) {
            for (const std::string& entry : fs_list_dir(folder)) {
                if (!path_has_extension(entry, ".cue") || paths_same_file(entry, beside)) continue;
                if (cue_sheet_references_image(c.path, entry)) {
                    cue = entry;
                    break;
                }
            }
        }
    }
    if (cue.empty()) return c;

    // Completeness is not tested again: both ways of setting cue went through
    // cue_sheet_references_image.
    CueSheet sheet = cue_sheet_parse(cue);
    c.mount_path = path_make_absolute(cue);
    size_t first = cue_sheet_first_data_file(sheet);
    // May differ from the file the player gave: picking the image of track 2 still yields the file
    // of the first data track.
    c.data_path = first < sheet.files.size() ? sheet.files[first].path : c.path;
    c.is_cue = 1;
    c.switched_to_cue = 1;
    // With one track the switch is made without a message; switched_to_cue still records it.
    if (sheet.tracks.size() > 1)
        c.message = "Mounting " + quoted(path_file_name(c.mount_path)) + " instead of " +
                    quoted(path_file_name(c.path)) + " so the disc's " + std::to_string(sheet.tracks.size()) +
                    " tracks (including CD audio) are available.";
    return c;
}
