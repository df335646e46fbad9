/*
 * Reads numeric request fields, prints the short replies, escapes text for JSON and writes
 * client-named files by way of a private folder. The two field readers leave their output
 * untouched when the field is absent, so a caller can preset a default and ignore the result.
 */
#include "diagnostics/commands/debug_cmd_util.h"

#include "platform/fs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/trace/client_path.h"

bool json_get_hex(const char* line, const char* name, uint32_t* out) {
    char text[32];
    if (!json_get_field(line, name, text, sizeof text)) return false;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    *out = uint32_t(std::strtoull(p, nullptr, 16));
    return true;
}

bool json_get_seq(const char* line, const char* name, uint64_t* out) {
    char text[32];
    if (!json_get_field(line, name, text, sizeof text)) return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

void reply_ok(int32_t id) { reply_printf("{\"id\":%d,\"ok\":true}", id); }

void reply_error(int32_t id, const char* text) {
    reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

std::string json_escape_cut(const char* text, size_t max_chars) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char piece[8];
        if (c < 0x20) std::snprintf(piece, sizeof piece, "\\u%04X", c);
        else if (c == '"' || c == '\\') std::snprintf(piece, sizeof piece, "\\%c", c);
        else std::snprintf(piece, sizeof piece, "%c", c);
        const size_t n = std::strlen(piece);
        if (out.size() + n > max_chars) break;
        out.append(piece, n);
    }
    return out;
}

int write_through_temporary(const std::string& requested, const std::function<int(const char* temp)>& write) {
    std::string full;
    if (!debug_client_path_resolve(requested, &full)) return -2;
    // The writer opens its output by name, so it writes inside a folder of our own: a link
    // planted beside the target cannot redirect it.
    const std::string dir = fs_make_private_temp_dir(full, ".tmp-dbg");
    if (dir.empty()) return -1;
    const std::string temp = dir + "/out";
    const int result = write(temp.c_str());
    std::error_code ec;
    // Must come before the folder is removed, since the finished output still lies inside it.
    // After a failed write the rename is skipped and the target stays as it was.
    if (result >= 0) std::filesystem::rename(temp, full, ec);
    fs_remove_private_temp_dir(dir);
    // The writer's own negative result is passed on unchanged; a rename error is looked at only
    // after a successful write.
    if (result < 0) return result;
    return ec ? -1 : result;
}
