// Text building for the diagnostic JSON files: a bounded append into a caller's fixed buffer
// (a piece that does not fit is dropped whole, later pieces still try), the escapes the files
// use for free texts, and guest memory peeks. Nothing here allocates, so the crash paths can
// use it inside a signal handler.
#pragma once
#include <cstddef>
#include <cstdint>

struct ReportText {
    char* data;
    size_t capacity;   // bytes of data; one is kept for the terminator
    size_t length;
};

void report_text_init(ReportText& t, char* data, size_t capacity);
// Appends the formatted piece when all of it fits; false (and nothing appended) when not.
bool report_append(ReportText& t, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends count bytes as lowercase hexadecimal pairs while they fit; returns the bytes written.
size_t report_hex(ReportText& t, const uint8_t* bytes, size_t count);
// Bytes still free for text (capacity minus length minus the terminator).
size_t report_free(const ReportText& t);

// What becomes of control characters (below `below`) in an escaped text.
enum class ControlChars { Drop, Space };
// Writes text (null counts as empty) into out: quotes and backslashes get a backslash, control
// characters below `below` are dropped or turned into spaces; at most max_bytes of output
// (never a half escape) and always terminated. Returns the length written.
size_t json_escape(char* out, size_t out_size, const char* text, size_t max_bytes, ControlChars control,
                   unsigned below = 32);

// One guest peek object {"addr":"0x%08X","len":%d,"hex":"…"} for length bytes at a guest
// address: scratchpad reads are clipped to its 1 KiB, RAM reads (address masked by the RAM
// mirror) to the RAM size; any other address gives length 0. The address printed is the one
// given.
bool ram_peek_append(ReportText& t, uint32_t address, uint32_t length);
// The same at a printed address that differs from where the bytes are read (the overlay peek
// prints 0x80165000 while reading RAM offset 0x165000).
bool ram_peek_append_at(ReportText& t, uint32_t printed, uint32_t address, uint32_t length);
// The four register-driven peeks: "ra", "s0", "jal_target" and "overlay_80165000", as
// "key":{…} pairs separated by commas, from the given ra and s0.
void ram_peeks_append(ReportText& t, uint32_t ra, uint32_t s0);
