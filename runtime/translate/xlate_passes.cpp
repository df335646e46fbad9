/*
 * Rewrites text directly in guest RAM: each pass walks its list in xlate_tables, skips items
 * already marked done, and touches an item only when the bytes there equal the expected ones. A
 * write is followed by xlate_report_write, which hands the changed range to text_image_host_write.
 * Each pass recounts its pending total from zero, and the hook stops calling a pass once that
 * total is 0.
 */
#include "runtime/translate/xlate_passes.h"

#include <vector>

#include "runtime/core/code_guard.h"
#include "runtime/translate/xlate_guest.h"
#include "runtime/translate/xlate_sjis.h"
#include "runtime/translate/xlate_tables.h"

namespace {

// The guest bytes at addr equal the source (the caller checked both ends lie in RAM).
bool guest_matches(uint32_t addr, const std::vector<uint8_t>& source) {
    for (size_t i = 0; i < source.size(); ++i)
        if (xlate_ram_read(addr + uint32_t(i)) != source[i]) return false;
    return true;
}

void write_bytes(uint32_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) xlate_ram_write(addr + uint32_t(i), bytes[i]);
}

// A 16-bit text unit as the game stores it: low byte first.
void push_unit(std::vector<uint8_t>& out, uint16_t unit) {
    out.push_back(uint8_t(unit));
    out.push_back(uint8_t(unit >> 8));
}

constexpr uint16_t FULL_WIDTH_SPACE = 0x8140;

}  // namespace

// Runs after the bytes are in guest_ram, since it passes on a pointer to them. The top address
// bits are masked off, so 0x80010000 and 0x00010000 report the same offset.
void xlate_report_write(uint32_t a, uint32_t n) {
    if ((a & 0x1FFFFFFF) > 0x7FFFFF) return;
    const uint32_t off = (a & 0x7FFFFF) & ram_mirror_mask;
    if (n > GUEST_RAM_CAPACITY - off) n = GUEST_RAM_CAPACITY - off;
    text_image_host_write(off, guest_ram + off, n);
}

void xlate_glyph_pass() {
    int32_t pending = 0;
    for (GlyphLabel& l : xlate_tables.labels) {
        if (l.patched || l.text.empty() || l.width == 0) continue;
        if (!xlate_in_ram(l.addr) || !xlate_in_ram(l.addr + l.width - 1) || l.source.size() > l.width ||
            !guest_matches(l.addr, l.source)) {
            ++pending;
            continue;
        }
        // Units take two bytes, so an odd width is rounded down: width 7 gives room 6, three
        // characters, and the last byte is left alone.
        const size_t room = l.width & ~1u;
        std::vector<uint8_t> out;
        for (size_t pos = 0; out.size() + 2 <= room && pos < l.text.size();) {
            const Utf8Step s = xlate_utf8_next(l.text, pos);
            pos += s.used;
            push_unit(out, xlate_char_to_sjis(s.cp));
        }
        while (out.size() + 2 <= room) push_unit(out, FULL_WIDTH_SPACE);
        if (out.empty()) {
            ++pending;
            continue;
        }
        write_bytes(l.addr, out);
        xlate_report_write(l.addr, uint32_t(out.size()));
        l.patched = 1;
    }
    xlate_tables.glyph_pending = pending;
}

void xlate_inplace_pass() {
    int32_t pending = 0;
    for (InplaceMessage& m : xlate_tables.messages) {
        if (m.patched || m.text.empty() || m.source.empty()) continue;
        const uint32_t n = uint32_t(m.source.size());
        if (!xlate_in_ram(m.ram_addr) || !xlate_in_ram(m.ram_addr + n - 1) || !guest_matches(m.ram_addr, m.source)) {
            ++pending;
            continue;
        }
        // The text may not outgrow its source: six characters make 12 bytes, and over a 10-byte
        // source the last unit is dropped below.
        std::vector<uint8_t> out;
        for (size_t pos = 0; pos < m.text.size();) {
            const Utf8Step s = xlate_utf8_next(m.text, pos);
            pos += s.used;
            switch (s.cp) {
            case 13: out.insert(out.end(), {0x10, 0xFC}); break;   // the game's control codes
            case 12: out.insert(out.end(), {0x30, 0xFC}); break;
            case 10: out.insert(out.end(), {0xFE, 0xFF}); break;
            default: push_unit(out, xlate_char_to_sjis(s.cp)); break;
            }
        }
        while (out.size() > n) out.resize(out.size() - 2);
        if (out.empty()) {
            m.patched = 1;
            continue;
        }
        // Blanks cover what is left of a longer source. With TERM_NONE those source bytes stay as
        // they are.
        if (m.term != TERM_NONE)
            while (out.size() + 2 <= n) push_unit(out, FULL_WIDTH_SPACE);
        write_bytes(m.ram_addr, out);
        const uint32_t end = m.ram_addr + uint32_t(out.size());
        if (m.term == TERM_NUL && xlate_in_ram(end)) xlate_ram_write(end, 0x00);
        if (m.term == TERM_FFFF && xlate_in_ram(end + 1)) {
            xlate_ram_write(end, 0xFF);
            xlate_ram_write(end + 1, 0xFF);
        }
        // The two extra bytes cover the longer terminator, so the reported range can be wider than
        // what was written.
        xlate_report_write(m.ram_addr, uint32_t(out.size()) + 2);
        m.patched = 1;
    }
    xlate_tables.msg_inplace_pending = pending;
}

void xlate_apply_msg_separators(uint8_t* ram) {
    int32_t pending = 0;
    for (MessageSeparator& s : xlate_tables.separators) {
        if (s.applied) continue;
        const uint32_t off = (s.addr & 0x7FFFFF) & ram_mirror_mask;
        // The second byte is masked on its own, not taken as off + 1, so a pair that crosses the
        // end of the mirror wraps around.
        const uint32_t next = ((s.addr + 1) & 0x7FFFFF) & ram_mirror_mask;
        // 0x40 0x81 is the full-width space 0x8140 stored low byte first; it becomes the 0xFF 0xFF
        // that ends a message. An address of 0x807FFFFF is refused because its second byte would
        // be at 0x80800000.
        if (!xlate_in_ram(s.addr) || ((s.addr + 1) & 0x800000) != 0 || ram[off] != 0x40 || ram[next] != 0x81) {
            ++pending;
            continue;
        }
        ram[off] = 0xFF;
        ram[next] = 0xFF;
        xlate_report_write(s.addr, 2);
        s.applied = 1;
    }
    xlate_tables.separator_pending = pending;
}
