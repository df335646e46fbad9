#include "diagnostics/server/debug_reply.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Reply {
    char* text;
    size_t length;     // bytes of text, each line's "\n" counted, the trailing NUL not
    size_t capacity;   // bytes allocated
    bool accepting;    // a request is running
};
Reply reply{};

void append_line(const char* text, size_t n) {
    if (!reply.accepting) return;
    const size_t need = reply.length + n + 2;
    if (need > reply.capacity) {
        size_t cap = reply.capacity ? reply.capacity : 65536;
        while (cap < need) cap *= 2;
        if (cap > REPLY_LIMIT) return;
        char* grown = static_cast<char*>(std::realloc(reply.text, cap));
        if (!grown) return;
        reply.text = grown;
        reply.capacity = cap;
    }
    std::memcpy(reply.text + reply.length, text, n);
    reply.text[reply.length + n] = '\n';
    reply.text[reply.length + n + 1] = '\0';
    reply.length += n + 1;
}

// The position just after the quoted name and any run of spaces and colons; null when absent.
const char* find_value(const char* line, const char* name) {
    if (!line || !name) return nullptr;
    const size_t n = std::strlen(name);
    for (const char* p = std::strchr(line, '"'); p; p = std::strchr(p + 1, '"')) {
        if (std::strncmp(p + 1, name, n) == 0 && p[1 + n] == '"') {
            const char* v = p + n + 2;
            while (*v == ' ' || *v == ':') ++v;
            return v;
        }
    }
    return nullptr;
}

int parse_int_any_base(const char* v, int def) {
    if (*v != '-' && !std::isdigit(static_cast<unsigned char>(*v))) return def;
    return int(std::strtol(v, nullptr, 0));
}

}  // namespace

void reply_printf(const char* format, ...) {
    if (!reply.accepting) return;
    char local[65536];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (size_t(n) < sizeof local) {
        va_end(again);
        append_line(local, size_t(n));
        return;
    }
    char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (big) {
        std::vsnprintf(big, size_t(n) + 1, format, again);
        append_line(big, size_t(n));
        std::free(big);
    }
    va_end(again);
}

void reply_append(const char* text) {
    if (text) append_line(text, std::strlen(text));
}

char* json_get_field(const char* line, const char* name, char* out, size_t size) {
    const char* v = find_value(line, name);
    if (!v || !out || size == 0) return nullptr;
    size_t n = 0;
    if (*v == '"') {
        for (++v; *v && *v != '"' && n + 1 < size; ++v) out[n++] = *v;
        out[n] = '\0';
        return out;
    }
    for (; *v && *v != ' ' && *v != ',' && *v != '}' && n + 1 < size; ++v) out[n++] = *v;
    out[n] = '\0';
    bool digits = n > 0;
    for (size_t i = 0; i < n; ++i) digits = digits && std::isdigit(static_cast<unsigned char>(out[i]));
    if (digits) {
        errno = 0;
        const unsigned long long value = std::strtoull(out, nullptr, 10);
        std::snprintf(out, size, "0x%llX", value);
    }
    return out;
}

int json_get_int(const char* line, const char* name, int def) {
    const char* v = find_value(line, name);
    if (!v) return def;
    if (*v == '"') ++v;
    return parse_int_any_base(v, def);
}

int32_t request_id(const char* line) { return json_get_int(line, "id", 0); }

char* request_command_name(const char* line, char out[64]) {
    if (json_get_field(line, "cmd", out, 64)) return out;
    size_t n = 0;
    while (n < 63 && line[n]) {
        out[n] = line[n];
        ++n;
    }
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\r')) --n;
    out[n] = '\0';
    return out;
}

void reply_begin() {
    reply.length = 0;
    if (reply.text) reply.text[0] = '\0';
    reply.accepting = true;
}

void reply_end() { reply.accepting = false; }
const char* reply_data() { return reply.text ? reply.text : ""; }
size_t reply_length() { return reply.length; }

void reply_release() {
    std::free(reply.text);
    reply = Reply{};
}
