/*
 * Finds the disc image behind a CUE sheet, runs an external xdelta3 decoder on a source and a
 * patch, checks the size of a derived disc and quotes command line arguments. Disc lookup and
 * decoding leave their failure text in the runtime's last_error, while the size check gives only a
 * yes or no.
 */
#include "mods/mod_xdelta.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "mods/mod_runtime.h"
#include "platform/spawn.h"
#include "runtime/cdrom/cue_sheet.h"

namespace fs = std::filesystem;

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The file name of a FILE line, or false when the line is not a usable FILE line.
bool file_line_name(const std::string& line, std::string* name) {
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    // Guards the four index reads below against a short line.
    if (line.size() - i < 4) return false;
    if (upper(line[i]) != 'F' || upper(line[i + 1]) != 'I' || upper(line[i + 2]) != 'L' || upper(line[i + 3]) != 'E')
        return false;
    i += 4;
    // No blank is required after the keyword, so FILE"a.bin" also gives a.bin.
    if (i >= line.size()) return false;
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) return false;
    if (line[i] == '"') {
        // A quoted name keeps its blanks and ends at the next quote; without a closing quote the
        // line is skipped.
        const size_t close = line.find('"', i + 1);
        if (close == std::string::npos) return false;
        *name = line.substr(i + 1, close - i - 1);
        return true;
    }
    size_t end = i;
    while (end < line.size() && !blank(line[end])) ++end;
    *name = line.substr(i, end - i);
    return true;
}

bool fail(const std::string& text) {
    mod_runtime().last_error = text;
    return false;
}

}  // namespace

// An empty path on return means failure, with the reason in last_error. A disc path without the
// .cue extension, in any letter case, is returned as it is, without checking that it exists.
void disc_cue_open(fs::path& out) {
    ModRuntime& rt = mod_runtime();
    out.clear();
    const fs::path& sheet = rt.stock_disc_path;
    std::string ext = sheet.extension().string();
    for (char& c : ext) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (ext != ".cue") {
        out = sheet;
        return;
    }
    std::ifstream in(sheet, std::ios::binary);
    if (!in) {
        rt.last_error = "cannot open disc CUE: " + sheet.string();
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode keeps the carriage return of a CRLF line, and blank() does not count it, so
        // it would end up in an unquoted name that closes the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string name;
        if (!file_line_name(line, &name)) continue;
        // The first usable FILE line wins; later ones are not read.
        out = cue_resolve_file_path(sheet.parent_path().string(), name);
        return;
    }
    rt.last_error = "disc CUE has no source file: " + sheet.string();
}

bool xdelta3_run(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output,
                 int timeout_seconds) {
    std::error_code ec;
    const fs::path abs_source = fs::absolute(source, ec);
    // Each step is skipped once ec is set, because a later successful call would clear the earlier
    // error.
    const fs::path abs_patch = ec ? fs::path() : fs::absolute(patch, ec);
    const fs::path abs_output = ec ? fs::path() : fs::absolute(output, ec);
    if (ec) return fail("cannot start trusted xdelta3 decoder (system error " + std::to_string(ec.value()) + ")");
    SpawnOptions options;
    options.inherit_stdio = true;
    options.search_path = false;
    options.timeout_seconds = timeout_seconds;
    // -d decodes against the file named by -s, -f allows an existing output to be replaced and -n
    // turns off xdelta3's checksums.
    const SpawnResult r = platform_spawn({decoder.string(), "-f", "-n", "-d", "-s", abs_source.string(),
                                          abs_patch.string(), abs_output.string()},
                                         options);
    if (!r.started)
        return fail("cannot start trusted xdelta3 decoder (system error " + std::to_string(unsigned(r.start_error)) +
                    ")");
    // Tested before the signal, so a run that reports both is described as a timeout.
    if (r.timed_out)
        return fail("trusted xdelta3 decoder timed out after " + std::to_string(timeout_seconds) + " s");
    if (r.signal != 0) return fail("trusted xdelta3 decoder was killed by signal " + std::to_string(r.signal));
    if (r.status != 0)
        return fail("trusted xdelta3 decoder failed with exit code " + std::to_string(unsigned(r.status)));
    return true;
}

bool derived_disc_output_ok(const fs::path& path, const TanveliskV4::ModPlanDerivedDisc& entry) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return false;
    const uintmax_t size = fs::file_size(path, ec);
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    return !ec && entry.output_size >= 0 && size == uintmax_t(entry.output_size);
}

std::string command_line_quote(const std::string& argument) {
    if (argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote: one backslash and
        // a quote become three backslashes and a quote. Before other characters they stay as they
        // are.
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled so that the last one does not escape the closing quote.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}
