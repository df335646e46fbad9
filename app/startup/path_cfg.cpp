/*
 * Keeps one path per small text file in the base directory and asks for a file on the terminal.
 * The functions that take program_path resolve the base directory and hand over to their _in
 * counterparts, which do the work. Writing and reading mirror each other: a path stored relative
 * is joined to the base again on reading, so a folder moved as a whole still finds its files.
 */
#include "app/startup/path_cfg.h"

#include <cstdio>
#include <vector>

#include "app/startup/base_dir.h"
#include "app/startup/startup.h"
#include "platform/fs.h"
#include "platform/terminal_prompt.h"
#include "runtime/config/settings_writer.h"

namespace fs = std::filesystem;

namespace {
// A path line is far shorter; a longer file is read only this far.
constexpr size_t kPathCfgMax = 64 * 1024;
}  // namespace

fs::path read_path_cfg(const char* program_path, const char* name) {
    return read_path_cfg_in(base_dir_resolve(program_path), name);
}

void write_path_cfg(const char* program_path, const char* name, const fs::path& path) {
    write_path_cfg_in(base_dir_resolve(program_path), name, path);
}

fs::path read_path_cfg_in(const fs::path& base, const char* name) {
    std::vector<uint8_t> bytes;
    if (!fs_read_file((base / name).string(), bytes, kPathCfgMax)) return {};
    std::string line(bytes.begin(), bytes.end());
    const size_t lf = line.find('\n');
    // Only the first line counts. The cut leaves the '\r' of a CRLF file for the loop below:
    // "a.cue\r\n" gives "a.cue".
    if (lf != std::string::npos) line.resize(lf);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return {};
    return resolve_against_base(base, line);
}

void write_path_cfg_in(const fs::path& base, const char* name, const fs::path& path) {
    std::error_code ec;
    // Made absolute first, so a path relative to the current directory is compared with the base
    // correctly; if that fails, it is used as given.
    fs::path chosen = fs::absolute(path, ec);
    if (ec) chosen = path;
    std::string text = make_base_relative_path(chosen, base).string();
    for (char& c : text)
        if (c == '\\') c = '/';
    text += '\n';
    fs_write_file_atomic((base / name).string(), text.data(), text.size());
}

bool prompt_open_file(const std::string& title, const std::string& filter, std::string& out,
                      const char* switch_name) {
    if (headless || hidden_window || !terminal_prompt_available()) {
        std::fprintf(stderr,
                     "tanvelisk: headless \xE2\x80\x94 cannot prompt for '%s'.\n"
                     "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
                     title.c_str(), switch_name);
        std::fflush(stderr);
        return false;
    }
    std::fprintf(stderr, "%s\n  Files: %s\n", title.c_str(), filter.c_str());
    for (;;) {
        std::string answer;
        if (!terminal_prompt_line("  Path (empty to cancel): ", answer) || answer.empty()) return false;
        // With an error code the check does not throw: an unreadable path, like a directory,
        // counts as no file and is asked for again.
        std::error_code ec;
        if (fs::is_regular_file(answer, ec)) {
            out = answer;
            return true;
        }
        std::fprintf(stderr, "  No such file: %s\n", answer.c_str());
    }
}

bool (*open_file_prompt)(const std::string&, const std::string&, std::string&, const char*) = prompt_open_file;
