/*
 * Parses the kernel's mapping list into a static table and answers address queries from it by
 * linear search. platform_maps_load has to run before the queries can find anything, and again to
 * see later mappings. Paths are copied out of the raw listing into their own buffer, and regions
 * refer to them by offset. Nothing here takes a lock.
 */
#include "platform/proc_maps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

// Mappings beyond this number are left out of the table.
constexpr size_t MAX_REGIONS = 8192;
constexpr size_t TEXT_BYTES = 1 << 20;   // the raw listing
constexpr size_t PATH_BYTES = 256 * 1024;

struct Region {
    uintptr_t low, high;
    uint8_t readable, executable;
    uint32_t path;   // offset into paths, or UINT32_MAX for an anonymous mapping
};

Region regions[MAX_REGIONS];
size_t region_count = 0;
char listing[TEXT_BYTES];
char paths[PATH_BYTES];
char exe_path[4096];
// Set by the first successful load and not cleared by a later failed one.
bool loaded = false;

// Advances p past the digits and stops at the first other character: "7f00-" gives 0x7f00 with p
// on the dash.
uintptr_t parse_hex(const char*& p, const char* end) {
    uintptr_t v = 0;
    while (p < end) {
        char c = *p;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        v = v * 16 + uintptr_t(d);
        ++p;
    }
    return v;
}

void skip_field(const char*& p, const char* end) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
}

const char* region_path(const Region& r) { return r.path == UINT32_MAX ? nullptr : paths + r.path; }

}  // namespace

bool platform_maps_load() {
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    for (;;) {
        if (used >= TEXT_BYTES - 1) break;
        // One read may return only part of the list, so reading goes on until end of file or a
        // full buffer.
        ssize_t n = ::read(fd, listing + used, TEXT_BYTES - 1 - used);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        used += size_t(n);
    }
    ::close(fd);
    ssize_t e = ::readlink("/proc/self/exe", exe_path, sizeof exe_path - 1);
    // readlink does not terminate the string. On failure the path becomes empty, which
    // platform_maps_executable_text treats as not found.
    exe_path[e > 0 ? e : 0] = '\0';

    // The old table is given up only here, after the listing has been read.
    region_count = 0;
    size_t path_used = 0;
    const char* p = listing;
    const char* end = listing + used;
    while (p < end && region_count < MAX_REGIONS) {
        const char* line_end = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        // The last line may lack a newline, for instance when the listing filled the buffer.
        if (line_end == nullptr) line_end = end;
        Region r{};
        r.low = parse_hex(p, line_end);
        if (p < line_end && *p == '-') ++p;
        r.high = parse_hex(p, line_end);
        while (p < line_end && *p == ' ') ++p;
        // Permissions look like "r-xp": position 0 is read, position 2 is execute.
        if (line_end - p >= 4) {
            r.readable = p[0] == 'r';
            r.executable = p[2] == 'x';
        }
        skip_field(p, line_end);   // permissions
        skip_field(p, line_end);   // offset
        skip_field(p, line_end);   // device
        skip_field(p, line_end);   // inode
        r.path = UINT32_MAX;
        // Names such as "[stack]" do not start with a slash and are stored as having no path.
        if (p < line_end && *p == '/') {
            size_t len = size_t(line_end - p);
            // When the path buffer is full the region is still kept, only without its name.
            if (path_used + len + 1 <= PATH_BYTES) {
                std::memcpy(paths + path_used, p, len);
                paths[path_used + len] = '\0';
                r.path = uint32_t(path_used);
                path_used += len + 1;
            }
        }
        // Empty or unparsable ranges are dropped, so each stored region has high above low.
        if (r.high > r.low) regions[region_count++] = r;
        p = line_end + 1;
    }
    loaded = true;
    return true;
}

bool platform_maps_loaded() { return loaded; }

bool platform_maps_region(uintptr_t address, uintptr_t* low, uintptr_t* high) {
    for (size_t i = 0; i < region_count; ++i) {
        if (address >= regions[i].low && address < regions[i].high) {
            if (low) *low = regions[i].low;
            if (high) *high = regions[i].high;
            return true;
        }
    }
    return false;
}

bool platform_maps_readable(uintptr_t address, size_t length) {
    uintptr_t a = address;
    // last is inclusive, and a length of 0 tests the address itself. The next check rejects a
    // range that wraps past the top of the address space.
    const uintptr_t last = length == 0 ? address : address + length - 1;
    if (last < address) return false;
    while (true) {
        size_t i = 0;
        for (; i < region_count; ++i)
            if (a >= regions[i].low && a < regions[i].high) break;
        if (i == region_count || !regions[i].readable) return false;
        if (last < regions[i].high) return true;
        // Continues in the adjoining region. With regions 0x1000-0x2000 and 0x2000-0x3000, address
        // 0x1ff0 and length 0x20 end at 0x200f, so the second pass succeeds. A gap leaves a in no
        // region and fails.
        a = regions[i].high;
    }
}

bool platform_maps_module(uintptr_t address, uintptr_t* base, const char** path) {
    for (size_t i = 0; i < region_count; ++i) {
        const Region& r = regions[i];
        if (address < r.low || address >= r.high) continue;
        if (!r.executable || r.path == UINT32_MAX) return false;
        const char* name = region_path(r);
        // A file is usually mapped in several parts. If it lies at 0x400000 read-only and at
        // 0x401000 executable, address 0x401234 gives base 0x400000.
        uintptr_t lowest = r.low;
        for (size_t k = 0; k < region_count; ++k) {
            const char* other = region_path(regions[k]);
            if (other != nullptr && regions[k].low < lowest && std::strcmp(other, name) == 0)
                lowest = regions[k].low;
        }
        if (base) *base = lowest;
        // Points into the static path buffer, which the next load overwrites.
        if (path) *path = name;
        return true;
    }
    return false;
}

bool platform_maps_executable_text(uintptr_t* base, uintptr_t* text_low, uintptr_t* text_high) {
    if (exe_path[0] == '\0') return false;
    for (size_t i = 0; i < region_count; ++i) {
        const Region& r = regions[i];
        const char* name = region_path(r);
        // Takes the first executable mapping whose path equals the /proc/self/exe link target.
        if (!r.executable || name == nullptr || std::strcmp(name, exe_path) != 0) continue;
        if (!platform_maps_module(r.low, base, nullptr)) return false;
        if (text_low) *text_low = r.low;
        if (text_high) *text_high = r.high;
        return true;
    }
    return false;
}
