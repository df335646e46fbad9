/*
 * Checks JSON by recursive descent: value looks at the next character and hands over to the
 * string, number or literal reader, and calls itself for members and elements. The readers share
 * one position, which moves only forward, and one error text. json_error starts the walk and then
 * accepts nothing but white space after the value. The remaining helpers load a file, list a
 * folder and count matches for the tests.
 */
#include "json_check_testlib.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

struct Parser {
    const std::string& s;
    size_t i = 0;
    std::string error;

    // Keeps the first error only, so the innermost reader's message survives while the callers
    // above return false. The false result lets a reader fail and return in one statement.
    bool fail(const char* what) {
        if (error.empty()) error = std::string(what) + " at byte " + std::to_string(i);
        return false;
    }
    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    // compare stops at the end of the text, so a cut-off "tru" is a mismatch and not a read past
    // the end.
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        if (s.compare(i, n, word) != 0) return fail("bad literal");
        i += n;
        return true;
    }
    bool string() {
        if (s[i] != '"') return fail("expected string");
        ++i;
        while (i < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            // Works on the unsigned value: as a signed char, a UTF-8 byte of 0x80 or more would be
            // negative and be taken for a control character.
            if (c < 0x20) return fail("control character in string");
            if (c == '\\') {
                ++i;
                if (i >= s.size()) break;
                const char e = s[i];
                if (e == 'u') {
                    for (int k = 1; k <= 4; ++k)
                        if (i + k >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + k])))
                            return fail("bad \\u escape");
                    // Moves to the last hex digit; the common step below then goes past it, as it
                    // does for a one-letter escape.
                    i += 4;
                } else if (!std::strchr("\"\\/bfnrt", e)) {
                    return fail("bad escape");
                }
            }
            ++i;
        }
        return fail("unterminated string");
    }
    bool number() {
        const size_t start = i;
        if (s[i] == '-') ++i;
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fail("bad number");
        // A leading zero stands alone: in "012" the number ends after the 0, and json_error
        // reports trailing text at byte 1.
        if (s[i] == '0') ++i;
        else
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fail("bad fraction");
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fail("bad exponent");
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
        return i > start;
    }
    bool value(int depth) {
        // Bounds the recursion: the outermost value has depth 0, so 201 levels pass and the next
        // one fails.
        if (depth > 200) return fail("too deep");
        ws();
        if (i >= s.size()) return fail("unexpected end");
        const char c = s[i];
        if (c == '{') {
            ++i;
            ws();
            // The empty object is accepted only here. After a comma the loop insists on a key, so
            // {"a":1,} fails with "expected string at byte 7".
            if (i < s.size() && s[i] == '}') return ++i, true;
            for (;;) {
                ws();
                if (i >= s.size() || !string()) return fail("expected key");
                ws();
                if (i >= s.size() || s[i] != ':') return fail("expected ':'");
                ++i;
                if (!value(depth + 1)) return false;
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == '}') return ++i, true;
                return fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            ++i;
            ws();
            if (i < s.size() && s[i] == ']') return ++i, true;
            // After a comma a value must follow: in [1,] the bracket reaches number, which reports
            // "bad number at byte 3".
            for (;;) {
                if (!value(depth + 1)) return false;
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ']') return ++i, true;
                return fail("expected ',' or ']'");
            }
        }
        if (c == '"') return string();
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }
};

}  // namespace

std::string json_error(const std::string& text) {
    Parser p{text, 0, {}};
    if (!p.value(0)) return p.error;
    p.ws();
    if (p.i != text.size()) return "trailing text at byte " + std::to_string(p.i);
    return "";
}

std::string read_text(const std::string& path) {
    // Binary mode keeps the line ends as written. A file that cannot be opened gives an empty
    // string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> files_starting(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec a folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    // Directory iteration has no fixed order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Steps on by one byte, not by the length of what: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
