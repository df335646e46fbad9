// Path order of the texture folder scans.
#include "render/textures/path_order.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace fs = std::filesystem;

namespace {

// UTF-16 code units of a UTF-8 name, so that candidates sort the way Windows orders names.
// A byte that is not part of valid UTF-8 maps to a lone low surrogate (0xDC00 + byte), which
// keeps the order total and deterministic for any name the file system hands back.
std::u16string utf16_units(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = (unsigned char)s[i];
        uint32_t cp = 0;
        size_t len = 0;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; k++) {
            const unsigned char cc = (unsigned char)s[i + k];
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        static const uint32_t kMinForLen[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMinForLen[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(char16_t(0xDC00 + c));
            i++;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

}  // namespace

void sort_paths_utf16(std::vector<fs::path>& paths) {
    std::vector<std::vector<std::u16string>> keys(paths.size());
    for (size_t i = 0; i < paths.size(); i++)
        for (const fs::path& part : paths[i]) keys[i].push_back(utf16_units(part.string()));
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<fs::path> sorted;
    sorted.reserve(paths.size());
    for (size_t i : order) sorted.push_back(std::move(paths[i]));
    paths = std::move(sorted);
}
