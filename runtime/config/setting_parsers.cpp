// Text and number forms of settings.
#include "runtime/config/setting_parsers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

// Converts setting texts and TOML values into numbers, signalling bad input by a false return, a
// fallback value or an exception. Resolution names are looked up in this table before the text is
// read as digits, so "720p" is found although its letter would stop the digit scan. The values 1
// and -1 lie outside what digits can produce and so remain distinct from line counts.
const ResolutionPreset kResolutionPresets[8] = {
    {"native", "Native", 1},      {"720p", "720p", 720}, {"1080p", "1080p", 1080},
    {"1440p", "1440p", 1440},     {"4k", "4K", 2160},    {"5k", "5K", 2880},
    {"8k", "8K", 4320},           {"display", "Match display", -1},
};

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    }
    // True only if both texts ended together, so "4" does not match "4k".
    return *a == *b;
}

// Whole-text base-10 int with the standard conversion's leniency (leading blanks, a sign).
bool parse_whole_int(const std::string& part, int& out) {
    if (part.empty()) return false;
    const char* begin = part.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would look like a
    // failure here.
    errno = 0;
    long v = std::strtol(begin, &end, 10);
    if (end == begin) return false;
    // Where long has 32 bits only ERANGE reveals an overflow; where it is wider the int limits do.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    if (*end != '\0') return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

bool resolution_name_to_lines(const char* text, int32_t& out) {
    if (!text || !*text) return false;
    for (const ResolutionPreset& p : kResolutionPresets) {
        if (equals_ignore_case(text, p.key)) {
            out = p.value;
            return true;
        }
    }
    int32_t value = 0;
    int digits = 0;
    for (const char* c = text;; ++c) {
        if (*c >= '0' && *c <= '9') {
            value = value * 10 + (*c - '0');
            ++digits;
            // Checked after each digit, so value is at most 8640 before the next multiplication
            // and long digit strings cannot overflow.
            if (value >= 8641) return false;
            continue;
        }
        // "0" and "1" are refused, as is text with anything after the digits.
        if (*c == '\0' && digits > 0 && value >= 2) {
            out = value;
            return true;
        }
        return false;
    }
}

double toml_number_as_double(const toml::value& table, const std::string& key) {
    const toml::value& v = toml::find(table, key);
    // Lets a whole number written without a decimal point serve as a floating-point setting.
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    try {
        return v.as_floating();
    } catch (const toml::type_error& e) {
        // The reader marks its reports with a leading "[error] "; the message passed on starts
        // with the accessor's name, which is what the configuration messages show.
        std::string what = e.what();
        if (what.rfind("[error] ", 0) == 0) what.erase(0, 8);
        throw toml::type_error(what, e.location());
    }
}

bool aspect_ratio_parse(const char* text, int& width, int& height) {
    if (!text) return false;
    const std::string s(text);
    const size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) return false;
    int w = 0, h = 0;
    if (!parse_whole_int(s.substr(0, colon), w) || !parse_whole_int(s.substr(colon + 1), h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplied to stay in integers: 16:9 gives 48 >= 36 and 144 <= 288 and passes, 5:4
    // gives 15 < 16 and fails. Both limits themselves are accepted.
    if (w * 3 < h * 4 || w * 9 > h * 32) return false;  // between 4:3 and 32:9
    // Written only after every test, so a failed parse leaves the caller's values alone.
    width = w;
    height = h;
    return true;
}

int pad_mode_from_text_lenient(const std::string& text, int fallback) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    if (lower == "digital") return kPadModeDigital;
    if (lower == "analog" || lower == "hybrid") return kPadModeAnalog;
    // Unknown or empty text is no error; the caller's fallback decides.
    return fallback;
}
