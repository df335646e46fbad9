// Small helpers the debug command handlers share: numeric fields read the way the commands
// document them, the error reply, and a reply line built in a heap buffer of a stated size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/server/debug_reply.h"
#include "runtime/trace/report_text.h"

// A "hex" field: the text value (32 bytes at most), an optional 0x or 0X skipped, read in base
// 16 (a bare decimal number arrives rewritten as 0x... by json_get_field). False when absent.
bool json_get_hex(const char* line, const char* name, uint32_t* out);

// A "seq" field: the text value read with base detection (decimal, or hex with 0x). False when
// absent.
bool json_get_seq(const char* line, const char* name, uint64_t* out);

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// {"id":<id>,"ok":true}
void reply_ok(int32_t id);

// A free text as JSON string contents: a backslash before quotes and backslashes, bytes below 32
// as \u00XX, other bytes copied; the text ends before an escape (or byte) that would make it
// longer than max_chars.
std::string json_escape_cut(const char* text, size_t max_chars);

// {"id":<id>,"ok":false,"error":"<text>"}; the text must be JSON-safe.
void reply_error(int32_t id, const char* text);

// One appended reply line built in a buffer of a fixed size; malloc'ed so that a failed
// allocation can be answered instead of ending the process.
struct ReplyBuffer {
    ReportText text{};
    char* data = nullptr;
    explicit ReplyBuffer(size_t size) : data(static_cast<char*>(std::malloc(size))) {
        if (data) report_text_init(text, data, size);
    }
    ~ReplyBuffer() { std::free(data); }
    ReplyBuffer(const ReplyBuffer&) = delete;
    ReplyBuffer& operator=(const ReplyBuffer&) = delete;
    bool ok() const { return data != nullptr; }
    void send() { reply_append(data); }
};

// Prints the reply head and a report another component writes into a buffer of the given size:
// {"id":..,"ok":true,"<key>":<report>} or, with a null key, {"id":..,"ok":true,<members>}; tail
// is printed after the closing brace.
template <typename Fill>
void reply_wrapped(int32_t id, const char* key, size_t size, Fill fill, const char* tail = "") {
    std::vector<char> buffer(size, '\0');
    fill(buffer.data(), size);
    buffer[size - 1] = '\0';
    if (key) reply_printf("{\"id\":%d,\"ok\":true,\"%s\":%s}%s", id, key, buffer.data(), tail);
    else reply_printf("{\"id\":%d,\"ok\":true,%s}%s", id, buffer.data(), tail);
}

// Runs write(temporary) for a client path, where write makes a file at the name it is given and
// returns a count (negative on failure): the file appears under the client's name only when
// write succeeded (a temporary beside it, then a rename), so a failure leaves an earlier file
// whole and no temporary behind. Returns write's result, -1 when the rename failed, or -2 for
// a refused path.
int write_through_temporary(const std::string& requested, const std::function<int(const char* temp)>& write);
