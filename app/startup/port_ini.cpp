#include "app/startup/port_ini.h"

#include "platform/env.h"
#include "platform/fs.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

PortIni g_port_ini;

namespace {

// The launcher writes a handful of short lines; anything this large is not a port ini.
constexpr size_t kPortIniMaxBytes = 1u << 20;

const char* const kBanner = "# Quendalor native port settings";

struct ExportRow {
    const char* key;
    const char* variable;
    bool display;   // exported even in the original-rendering test mode
};

const ExportRow kExportRows[] = {
    {"fill", "PS1_VELMORA_FILL_SCREEN", true},
    {"aspect", "PS1_VELMORA_OUTPUT_ASPECT", true},
    {"width", "PS1_VELMORA_WINDOW_WIDTH", true},
    {"height", "PS1_VELMORA_WINDOW_HEIGHT", true},
    {"refresh", "PS1_VELMORA_REFRESH_HZ", true},
    {"resolution", "PSX_INTERNAL_RESOLUTION", false},
    {"aa", "PSX_AA_MODE", false},
    {"filter", "PSX_TEXTURE_FILTER", false},
    {"geometry", "PSX_GEOMETRY_CORRECTION", false},
    {"perspective", "PSX_PERSPECTIVE_TEXTURING", false},
    {"cpu", "PSX_PGXP_CPU_MODE", false},
    {"color", "PSX_PGXP_COLOR", false},
    {"lod", "PSX_TEXTURE_LOD", false},
    {"aniso", "PSX_ANISO", false},
    {"fmv", "PSX_FMV_CHROMA", false},
    {"vsync", "PSX_VSYNC", false},
    {"bloom", "PSX_BLOOM", false},
};

// PS1_VELMORA_TEST_ORIGINAL asks for the unenhanced picture: only the window keys apply.
bool test_original() {
    const char* v = std::getenv("PS1_VELMORA_TEST_ORIGINAL");
    return v && v[0] == '1';
}

void parse_line(PortIni& ini, const std::string& raw) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == '=') return;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    ini.values[line.substr(0, eq)] = line.substr(eq + 1);   // the last duplicate wins
}

}  // namespace

void port_ini_load(PortIni& ini, const std::string& path) {
    ini.path = path;
    ini.values.clear();
    std::vector<uint8_t> bytes;
    bool truncated = false;
    if (!fs_read_file(path, bytes, kPortIniMaxBytes, nullptr, &truncated) || truncated) return;
    std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        parse_line(ini, text.substr(start, nl - start));
        start = nl + 1;
    }
}

std::string port_ini_get(const PortIni& ini, const std::string& key, const std::string& fallback) {
    auto it = ini.values.find(key);
    return it == ini.values.end() ? fallback : it->second;
}

int port_ini_get_int(const PortIni& ini, const std::string& key, int fallback) {
    std::string text = port_ini_get(ini, key, "");
    if (text.empty()) return fallback;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE) return fallback;
    if (end != begin + text.size()) return fallback;   // an embedded NUL byte
    if (v < -1 || v > 32767) return fallback;
    return static_cast<int>(v);
}

void export_port_settings_env() {
    for (const ExportRow& row : kExportRows) {
        if (!row.display && test_original()) continue;
        std::string value = port_ini_get(g_port_ini, row.key, "");
        if (!value.empty()) env_live_set(row.variable, value.c_str());
    }
    if (!test_original()) {
        auto style = g_port_ini.values.find("style");
        if (style != g_port_ini.values.end() && (style->second == "vibrant" || style->second == "neutral")) {
            fs::path preset = fs::path(g_port_ini.path).parent_path() / "velmora-postfx" / (style->second + ".pfx");
            env_live_set("PSX_POST_SHADER", preset.string().c_str());
        }
    }
    if (!env_live_isset("PS1_VELMORA_FILL_SCREEN")) env_live_set("PS1_VELMORA_FILL_SCREEN", "1");
}

bool port_ini_save(const PortIni& ini) {
    if (ini.path.empty()) return false;
    std::string text = kBanner;
    text += '\n';
    for (const auto& [key, value] : ini.values) {
        text += key;
        text += '=';
        text += value;
        // The loader drops one carriage return before the line feed: a value that ends in one
        // gets one more, so it reads back as it was.
        if (!value.empty() && value.back() == '\r') text += '\r';
        text += '\n';
    }

    // The new content goes to <path>.tmp first, flushed to disk.
    const std::string tmp = ini.path + ".tmp";
    if (!fs_write_file_atomic(tmp, text.data(), text.size())) return false;

    // The previous file becomes <path>.bak as a second name of the same file, so the settings
    // file itself never goes missing; a copy where the file system has no hard links.
    const std::string bak = ini.path + ".bak";
    std::error_code ec;
    fs::remove(bak, ec);
    if (fs::exists(fs::symlink_status(ini.path, ec))) {
        fs::create_hard_link(ini.path, bak, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(ini.path, bak, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) {
            fs::remove(tmp, ec);
            return false;
        }
    }

    // One rename replaces the file: readers see the old content or the new, never neither.
    fs::rename(tmp, ini.path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}
