/*
 * Builds JSON text in a caller's buffer and adds hexadecimal dumps of guest memory to it. Appends
 * go through one ReportText, whose length marks the end of the accepted text, so a failed piece is
 * undone by writing the terminator back at that length. The peeks first turn a guest address into
 * a host pointer and a clipped length, then append the object as a unit or restore the starting
 * length.
 */
#include "runtime/trace/report_text.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/core/memory_map.h"

void report_text_init(ReportText& t, char* data, size_t capacity) {
    t.data = data;
    t.capacity = capacity;
    t.length = 0;
    if (capacity > 0) data[0] = '\0';
}

// Comparing before subtracting keeps the unsigned result from wrapping when capacity is 0 or the
// buffer is full.
size_t report_free(const ReportText& t) { return t.capacity > t.length + 1 ? t.capacity - t.length - 1 : 0; }

size_t report_hex(ReportText& t, const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    size_t i = 0;
    // A byte is written as a whole pair or not at all: with 5 characters free, two bytes go out
    // and one character stays unused.
    for (; i < count && report_free(t) >= 2; ++i) {
        t.data[t.length++] = digits[bytes[i] >> 4];
        t.data[t.length++] = digits[bytes[i] & 15];
    }
    if (t.capacity > 0) t.data[t.length] = '\0';
    return i;
}

bool report_append(ReportText& t, const char* format, ...) {
    if (t.capacity == 0 || t.length + 1 >= t.capacity) return false;
    const size_t room = t.capacity - t.length;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(t.data + t.length, room, format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted without the terminator, so n equal to room is already
    // too long: with room 10, nine characters fit and ten do not.
    if (n < 0 || size_t(n) >= room) {
        t.data[t.length] = '\0';   // dropped whole
        return false;
    }
    t.length += size_t(n);
    return true;
}

size_t json_escape(char* out, size_t out_size, const char* text, size_t max_bytes, ControlChars control,
                   unsigned below) {
    if (out_size == 0) return 0;
    size_t limit = out_size - 1;
    if (max_bytes < limit) limit = max_bytes;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < below) {
            if (control == ControlChars::Drop) continue;
            if (n + 1 > limit) break;
            out[n++] = ' ';
            continue;
        }
        if (c == '"' || c == '\\') {
            // An escape needs both characters within the limit; stopping here keeps a lone
            // backslash from swallowing the quote that the caller puts after the text.
            if (n + 2 > limit) break;
            out[n++] = '\\';
            out[n++] = char(c);
            continue;
        }
        if (n + 1 > limit) break;
        out[n++] = char(c);
    }
    out[n] = '\0';
    return n;
}

namespace {

// Host bytes for a guest peek: a pointer and the length that may be read from it.
const uint8_t* peek_source(uint32_t address, uint32_t length, uint32_t* usable) {
    // Dropping the top three bits folds the segments together: 0x80165000 and 0xA0165000 both
    // become 0x00165000.
    const uint32_t phys = address & 0x1FFFFFFF;
    *usable = 0;
    if (phys >= 0x1F800000 && phys < 0x1F800000 + SCRATCHPAD_SIZE) {
        const uint32_t off = phys - 0x1F800000;
        const uint32_t room = SCRATCHPAD_SIZE - off;
        *usable = length < room ? length : room;
        return guest_scratchpad_base() + off;
    }
    if (phys < GUEST_RAM_CAPACITY) {
        const uint32_t off = phys & ram_mirror_mask;
        if (off >= guest_ram_size) return nullptr;
        const uint32_t room = guest_ram_size - off;
        *usable = length < room ? length : room;
        return guest_ram_base() + off;
    }
    return nullptr;
}

}  // namespace

bool ram_peek_append_at(ReportText& t, uint32_t printed, uint32_t address, uint32_t length) {
    uint32_t n = 0;
    const uint8_t* src = peek_source(address, length, &n);
    if (src == nullptr) n = 0;
    const size_t start = t.length;
    bool ok = report_append(t, "{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", printed, int(n));
    // A short count from report_hex means the dump was cut, which counts as failure. With a null
    // source n is 0, so the pointer is not read.
    ok = ok && report_hex(t, src, n) == n && report_append(t, "\"}");
    if (!ok) {   // never half an object
        t.length = start;
        if (t.capacity > 0) t.data[start] = '\0';
    }
    return ok;
}

bool ram_peek_append(ReportText& t, uint32_t address, uint32_t length) {
    return ram_peek_append_at(t, address, address, length);
}

void ram_peeks_append(ReportText& t, uint32_t ra, uint32_t s0) {
    const uint32_t ra_word = ra & ~3u;
    const uint32_t s0_word = s0 & ~3u;
    report_append(t, "\"ra\":");
    // The window starts 32 bytes before the aligned ra, so it shows code on both sides of the
    // return address; a small ra is used directly, as the subtraction would wrap.
    ram_peek_append(t, ra < 32 ? ra_word : ra_word - 32, 64);
    report_append(t, ",\"s0\":");
    ram_peek_append(t, s0 < 16 ? s0_word : s0_word - 16, 48);
    report_append(t, ",\"jal_target\":");
    bool jumped = false;
    if (ra > 7) {
        // A MIPS call returns past its delay slot, so the jump itself sits 8 bytes before ra.
        const uint32_t site = ra_word - 8;
        uint32_t n = 0;
        const uint8_t* src = peek_source(site, 4, &n);
        if (src != nullptr && n == 4) {
            const uint32_t word = mem_read_le32(src);
            // This range covers the J and JAL opcodes. The word 0x0C006A55 at a site in 0x80000000
            // gives 0x6A55 shifted left by 2, so the target is 0x8001A954.
            if (word >= 0x08000000 && word <= 0x0FFFFFFF) {
                const uint32_t target = (site & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
                ram_peek_append(t, target, 64);
                jumped = true;
            }
        }
    }
    if (!jumped) report_append(t, "{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    report_append(t, ",\"overlay_80165000\":");
    ram_peek_append_at(t, 0x80165000, 0x00165000, 64);
}
