/*
 * Reads number fields out of a JSON command line and sends the short success and error replies,
 * building on json_get_field and reply_printf.
 */
#include "diagnostics/debug_cmd_util.h"

#include <cstdlib>

// Digits without a prefix are hex too: "12" gives 18, where json_get_seq gives 12. A missing field
// leaves out untouched.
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
