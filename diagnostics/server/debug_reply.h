// Request and reply conventions every debug command handler follows: reading fields of the
// request line, and the reply lines a handler appends while its request runs. No JSON parser:
// fields are found by their quoted name, as the tools that speak to the server expect.
#pragma once
#include <cstddef>
#include <cstdint>

// Appends one formatted line to the reply (accepted only while a request runs). A line that
// would take the reply past 64 MiB is dropped; the reply keeps what it had. Nothing is escaped:
// free text goes through escape_quoted (runtime/config/text_escape.h) first.
void reply_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reply_append(const char* text);   // the text as one line

// The value of the first quoted "name" in line: a quoted value verbatim up to the next quote, a
// bare one up to a space, comma, '}' or the end; a bare run of decimal digits comes back as
// "0x%llX". Copies at most size - 1 characters. Null only when the name is absent.
char* json_get_field(const char* line, const char* name, char* out, size_t size);
// The same field parsed as an integer in any base (decimal, 0x hexadecimal, leading-zero octal);
// def when the name is absent or the value does not start with '-' or a digit.
int json_get_int(const char* line, const char* name, int def);

// The request id: the number after the quoted "id" (spaces, colons and one quote skipped), 0
// when absent or not a number.
int32_t request_id(const char* line);
// The command name: the "cmd" field (63 characters at most), else the line's first 63 bytes
// with trailing spaces and carriage returns removed. Returns out.
char* request_command_name(const char* line, char out[64]);

// ---- Used by the server ----
void reply_begin();                       // empties the reply and accepts output until reply_end
void reply_end();                         // stops accepting output
const char* reply_data();
size_t reply_length();
void reply_release();                     // frees the buffer (server stop, tests)
constexpr size_t REPLY_LIMIT = 64u << 20; // the reply never grows beyond 64 MiB
