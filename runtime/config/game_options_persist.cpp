// Persistent game options: the options file is a few "name=value" lines; values are range-tested
// on load and written back at exit from guest memory.
#include "runtime/config/game_options_persist.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"
#include "runtime/config/text_escape.h"
#include "runtime/core/bus.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/memory_map.h"

GameOptionsPersist game_options_persist;

namespace {

GameOptionsPersist& st = game_options_persist;

// Signed 32-bit value with automatic base (decimal, 0x hex, leading-0 octal), leading blanks and
// a sign allowed, stopping at the first unusable character; 0 without a number; saturating.
int32_t parse_value(const char* text) {
    const long long v = std::strtoll(text, nullptr, 0);
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// The field's current value, little-endian, read a byte at a time through the bus's decode (a
// host read: no guest read watch or recording sees it).
uint32_t guest_value(int i) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < st.size[i]; ++b) v |= uint32_t(bus_decode_read8(st.addr[i] + b)) << (8 * b);
    return v;
}

// The field's value at arming time, read without touching devices: start-up arms the fields
// before any device is set up, so only RAM, scratchpad and ROM are looked at (anything else
// counts as 0).
uint32_t armed_guest_value(int i) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < st.size[i]; ++b) {
        const uint32_t a = st.addr[i] + b;
        uint32_t word = 0;
        if (guest_word_peek(a & ~3u, &word)) v |= ((word >> (8 * (a & 3))) & 0xFF) << (8 * b);
    }
    return v;
}

void read_options_file() {
    if (fs_file_size(st.path) < 0) return;   // missing, or not a regular file (never block on a FIFO)
    std::FILE* f = std::fopen(st.path.c_str(), "r");
    if (!f) return;
    st.fopen = 1;
    int32_t matched = 0;
    // A line longer than 255 characters is handled in pieces, each piece as a line.
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        const int32_t value = parse_value(eq + 1);
        if (std::strcmp(line, "format_version") == 0) {
            if (value > kGameOptionsFormatVersion) {
                // A newer runtime wrote this file: none of its values count.
                st.version_rejected = 1;
                for (int i = 0; i < st.count; ++i) st.valid[i] = 0;
                std::fclose(f);
                return;
            }
            continue;
        }
        for (int i = 0; i < st.count; ++i) {
            if (std::strcmp(line, st.name[i]) != 0) continue;
            if (value < st.min[i] || value > st.max[i]) {
                ++st.rejected;
            } else {
                st.loaded[i] = value;
                st.valid[i] = 1;
                ++matched;
            }
            break;
        }
    }
    std::fclose(f);
    st.matched = matched;
    st.have_file = matched > 0 ? 1 : 0;
}

// A saved value can be handed to the guest: it was accepted and the field lies in main RAM.
bool waits_for_guest(int i) {
    return st.have_file && st.valid[i] && !st.handed[i] && (st.addr[i] & 0x1FFFFFFF) < GUEST_RAM_CAPACITY;
}

void update_read_watch() {
    bool waiting = false;
    for (int i = 0; i < st.count && !waiting; ++i) waiting = waits_for_guest(i);
    guest_read_watch = waiting ? game_options_read_watch : nullptr;
    bus_read_hooks_refresh();
}

}  // namespace

void game_options_persist_reset() {
    st = GameOptionsPersist{};
    if (guest_read_watch == game_options_read_watch) guest_read_watch = nullptr;
    bus_read_hooks_refresh();
}

void game_options_persist_load(const char* path, const uint32_t* addresses, const uint8_t* sizes,
                               const char* const* names, const int32_t* mins, const int32_t* maxes, int count) {
    game_options_persist_reset();
    if (path == nullptr || count <= 0) return;
    st.path = path;
    const int n = count < kGameOptionsMaxFields ? count : kGameOptionsMaxFields;
    for (int i = 0; i < n; ++i) {
        st.addr[i] = addresses[i];
        st.size[i] = sizes[i] == 2 ? 2 : 1;
        std::snprintf(st.name[i], sizeof st.name[i], "%s", names[i]);
        st.min[i] = mins ? mins[i] : INT32_MIN;
        st.max[i] = maxes ? maxes[i] : INT32_MAX;
    }
    st.count = n;
    // What the guest holds now; at exit a field still holding it was never changed by the game.
    for (int i = 0; i < n; ++i) st.armed_value[i] = armed_guest_value(i);
    read_options_file();
    update_read_watch();
}

uint32_t game_options_override_read(uint32_t address, uint32_t value) {
    if (!st.have_file) return value;
    const uint32_t phys = address & 0x1FFFFFFF;
    for (int i = 0; i < st.count; ++i) {
        if ((st.addr[i] & 0x1FFFFFFF) != phys) continue;
        return st.valid[i] ? static_cast<uint32_t>(st.loaded[i]) : value;
    }
    return value;
}

void game_options_read_watch(uint32_t address, uint32_t width) {
    // Before the game runs, the BIOS loads the game and the game clears and sets up its memory;
    // a value stored then would be lost.
    if (!game_started()) return;
    const uint32_t lo = address & 0x1FFFFFFF, hi = lo + width;
    bool handed = false;
    for (int i = 0; i < st.count; ++i) {
        const uint32_t field = st.addr[i] & 0x1FFFFFFF;
        if (!waits_for_guest(i) || field >= hi || field + st.size[i] <= lo) continue;
        const uint32_t v = game_options_override_read(st.addr[i], 0);
        for (uint32_t b = 0; b < st.size[i]; ++b) guest_ram[(field + b) & ram_mirror_mask] = uint8_t(v >> (8 * b));
        st.handed[i] = 1;
        handed = true;
    }
    if (handed) update_read_watch();
}

void game_options_persist_write() {
    if (st.count <= 0) return;
    uint32_t current[kGameOptionsMaxFields];
    bool all_zero = true;
    for (int i = 0; i < st.count; ++i) {
        current[i] = guest_value(i);
        all_zero = all_zero && current[i] == 0;
    }
    if (all_zero && !st.have_file) return;   // a file from an earlier run stays untouched

    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += "format_version=" + std::to_string(kGameOptionsFormatVersion) + "\n";
    for (int i = 0; i < st.count; ++i) {
        text += st.name[i];
        text += '=';
        // The saved value survives a run in which the game never read or changed the field.
        if (st.have_file && st.valid[i] && !st.handed[i] && current[i] == st.armed_value[i])
            text += std::to_string(st.loaded[i]);
        else
            text += std::to_string(current[i]);
        text += '\n';
    }
    fs_write_file_atomic(st.path, text.data(), text.size());   // an unwritable file is silently skipped
}

int game_options_status_json(char* buffer, size_t size) {
    std::string path = st.path;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,"
                  "\"version_rejected\":%d,\"format_version\":%d,\"path\":\"",
                  st.count, st.have_file, st.fopen, st.matched, st.rejected, st.version_rejected,
                  kGameOptionsFormatVersion);
    std::string text = head + escape_quoted(path) + "\",\"fields\":[";
    for (int i = 0; i < st.count; ++i) {
        char tail[256];
        std::snprintf(tail, sizeof tail,
                      "\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%d,\"cur\":%u}",
                      st.addr[i], st.size[i], st.min[i], st.max[i], static_cast<uint32_t>(st.loaded[i]), st.valid[i],
                      guest_value(i));
        text += i == 0 ? "{\"name\":\"" : ",{\"name\":\"";
        text += escape_quoted(st.name[i]);
        text += tail;
    }
    text += "]}";
    if (size > 0) {
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(text.size());
}
