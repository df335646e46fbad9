/*
 * Loads a file whole, checks its bytes as UTF-8 and only then hands the text to the TOML reader; a
 * failed read or check throws before any parsing starts.
 */
#include "runtime/config/toml_file.h"

#include "platform/fs.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

bool toml_text_is_utf8(const char* text, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        // Number of bytes after the lead byte: for E2 82 AC it is 2, and i moves on by 3.
        size_t n;
        unsigned char lo = 0x80, hi = 0xBF;   // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c == 0xE0) { n = 2; lo = 0xA0; }             // no overlong forms
        else if (c == 0xED) { n = 2; hi = 0x9F; }             // no surrogates
        else if (c >= 0xE1 && c <= 0xEF) n = 2;
        else if (c == 0xF0) { n = 3; lo = 0x90; }             // no overlong forms
        else if (c == 0xF4) { n = 3; hi = 0x8F; }             // nothing above U+10FFFF
        else if (c >= 0xF1 && c <= 0xF3) n = 3;
        else return false;
        // i is below size, so this cannot wrap. A text ending in E2 82 has 1 byte left where 2 are
        // needed.
        if (size - i - 1 < n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k <= n; k++)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

toml::value toml_parse_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!fs_read_file(path, bytes, SIZE_MAX, &error)) throw std::runtime_error(error);
    std::string text(bytes.begin(), bytes.end());
    if (!toml_text_is_utf8(text.data(), text.size()))
        throw std::runtime_error(path + " is not valid UTF-8 text");
    std::istringstream in(text);
    // The path is passed along as the source name for the reader's error messages.
    return toml::parse(in, path);
}
