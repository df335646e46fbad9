#include "runtime/translate/xlate_hook.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "runtime/core/cpu_context.h"
#include "runtime/translate/xlate_guest.h"
#include "runtime/translate/xlate_passes.h"
#include "runtime/translate/xlate_sjis.h"
#include "runtime/translate/xlate_tables.h"

namespace {

std::atomic<uint64_t> calls{0};
std::atomic<uint64_t> hits{0};
uint32_t recent_writes[32];
std::atomic<uint32_t> recent_cursor{0};

EnvSwitch little_endian_switch{"PSX_XLATE_LE", EnvRule::FirstChar1};
EnvSwitch allow_nul_switch{"PSX_XLATE_ALLOW_NUL", EnvRule::FirstChar1};

constexpr uint32_t PASS_PERIOD = 512;
constexpr uint32_t MAX_SCAN = 512;

struct ScannedString {
    uint8_t bytes[MAX_SCAN];
    uint32_t len;
    uint32_t kind;   // TERM_NUL or TERM_FFFF: what ended it
};

// Copies the string at h into s. False when it is not one the hook handles: no terminator
// within 511 bytes, or the buffer would overflow.
bool scan_string(uint32_t h, ScannedString& s, uint32_t& chars, uint32_t& doubles) {
    s.len = 0;
    chars = doubles = 0;
    for (uint32_t m = 0;;) {
        const uint32_t a = h + m;
        if ((a & 0xFFFFFF) > 0x7FFFFF) {   // the string runs out of RAM
            s.kind = TERM_NUL;
            return true;
        }
        const uint8_t b = xlate_ram_read(a);
        if (b == 0x00) {
            s.kind = TERM_NUL;
            return true;
        }
        const uint8_t b1 = xlate_ram_read(a + 1);
        if (b == 0xFF && b1 == 0xFF) {
            s.kind = TERM_FFFF;
            return true;
        }
        if (m > 510) return false;
        if (sjis_lead(b) && sjis_trail(b1)) {
            if (s.len > 510) return false;
            s.bytes[s.len++] = b;
            s.bytes[s.len++] = b1;
            ++chars;
            ++doubles;
            m += 2;
        } else {
            if (s.len >= MAX_SCAN) return false;
            s.bytes[s.len++] = b;
            if (ascii_printable(b) || sjis_katakana(b)) ++chars;
            m += 1;
        }
    }
}

// Strings that look like the game's Japanese text: mostly common double-byte characters with
// at least two kana.
bool looks_japanese(const ScannedString& s) {
    uint32_t pairs = 0, common = 0, kana = 0;
    for (uint32_t i = 0; i < s.len;) {
        const uint8_t b = s.bytes[i];
        if (i + 1 < s.len && sjis_lead(b) && sjis_trail(s.bytes[i + 1])) {
            ++pairs;
            if ((b >= 0x81 && b <= 0x83) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) ++common;
            if (b == 0x83 || (b == 0x82 && s.bytes[i + 1] >= 0x4F)) ++kana;
            i += 2;
        } else {
            ++i;
        }
    }
    return kana >= 2 && pairs > 0 && 5 * common >= 4 * pairs && 4 * common >= s.len;
}

void capture_string(const CpuContext* cpu, uint32_t pc, uint32_t h, const ScannedString& s, uint64_t key) {
    // Only strings that start right after a terminator (or at the start of RAM) are recorded.
    const uint8_t before = xlate_ram_read(h - 1);
    if (!xlate_in_ram(h - 1) || before == 0x00) {
        if (s.len < 4) return;
    } else if (before == 0xFF) {
        if (!xlate_in_ram(h - 2) || xlate_ram_read(h - 2) != 0xFF || s.len < 4) return;
    } else {
        return;
    }
    if (!looks_japanese(s)) return;
    std::lock_guard<std::mutex> lock(xlate_lock);
    auto& map = xlate_tables.captured;
    auto it = map.find(key);
    if (it != map.end()) {
        it->second.count += 1;
        it->second.addr = h;
        it->second.pc = pc;
        it->second.ra = cpu->gpr[31];
        return;
    }
    if (map.size() >= XLATE_CAPTURE_LIMIT) return;
    map.max_load_factor(1.0f);
    CapturedString c{};
    c.copied = uint8_t(s.len < sizeof c.bytes ? s.len : sizeof c.bytes);
    std::memcpy(c.bytes, s.bytes, c.copied);
    c.len = uint16_t(s.len);
    c.addr = h;
    c.pc = pc;
    c.ra = cpu->gpr[31];
    c.count = 1;
    c.term = s.kind;
    c.xl = xlate_tables.entries.count(key) != 0 ? 1 : 0;
    map.emplace(key, c);
}

// Control bytes outside a double-byte character: the string is data, not text, unless it is a
// 0xFF 0xFF message (whose control codes are the game's own) or PSX_XLATE_ALLOW_NUL is on.
bool has_stray_control(const ScannedString& s) {
    for (uint32_t i = 0; i < s.len;) {
        const uint8_t b = s.bytes[i];
        if (i + 1 < s.len && sjis_lead(b) && sjis_trail(s.bytes[i + 1])) {
            i += 2;
            continue;
        }
        if (b >= 0x01 && b <= 0x1F && b != 0x0A && b != 0x10) return true;
        ++i;
    }
    return false;
}

// The translated text in the form the game reads: full-width Shift-JIS, with line feeds and the
// page and box codes of the game's messages. Empty when there is nothing to write.
std::vector<uint8_t> encode_text(const std::string& text, uint32_t term) {
    const bool le = env_switch(little_endian_switch);
    std::vector<uint8_t> first;
    for (size_t pos = 0; pos < text.size();) {
        const Utf8Step st = xlate_utf8_next(text, pos);
        pos += st.used;
        if (st.cp == 13 || st.cp == 12 || st.cp == 10) {
            first.push_back(uint8_t(st.cp));
            continue;
        }
        const uint16_t code = xlate_char_to_sjis(st.cp);
        if (le) first.insert(first.end(), {uint8_t(code), uint8_t(code >> 8)});
        else first.insert(first.end(), {uint8_t(code >> 8), uint8_t(code)});
    }
    std::vector<uint8_t> out;
    out.reserve(first.size() + 8);
    for (uint8_t b : first) {
        switch (b) {
        case 10:
            if (term == TERM_FFFF) out.insert(out.end(), {0xFE, 0xFF});
            break;
        case 13: out.insert(out.end(), {0x10, 0xFC}); break;
        case 12: out.insert(out.end(), {0x30, 0xFC}); break;
        default: out.push_back(b); break;
        }
    }
    return out;
}

// Looks the string up and writes its translation into scratch slot `slot` below the stack
// pointer; true when the register now points there.
bool replace_string(CpuContext* cpu, uint32_t r, const ScannedString& s, uint64_t key, uint32_t slot) {
    std::string text;
    TerminatorMode term;
    {
        std::lock_guard<std::mutex> lock(xlate_lock);
        auto it = xlate_tables.entries.find(key);
        if (it == xlate_tables.entries.end()) return false;
        text = it->second.text;
        term = it->second.term;
    }
    if (s.kind != TERM_FFFF && !env_switch(allow_nul_switch) && has_stray_control(s)) return false;
    const uint32_t effective = term == TERM_NUL ? s.kind : uint32_t(term);
    const std::vector<uint8_t> out = encode_text(text, effective);
    const uint32_t sp = cpu->gpr[29];
    const uint32_t target = (sp & ~7u) - XLATE_SCRATCH_BELOW_SP + XLATE_SCRATCH_SLOT * slot;
    const uint32_t n = uint32_t(out.size());
    if (n == 0 || n > MAX_SCAN || !xlate_in_ram(target) || sp < 0x80001000u || ((target + n + 2) & 0x01800000) != 0)
        return false;
    for (uint32_t i = 0; i < n; ++i) xlate_ram_write(target + i, out[i]);
    if (effective == TERM_FFFF) {
        xlate_ram_write(target + n, 0xFF);
        xlate_ram_write(target + n + 1, 0xFF);
    } else {
        xlate_ram_write(target + n, 0x00);
    }
    recent_writes[recent_cursor.fetch_add(1, std::memory_order_relaxed) & 31] = target;
    cpu->gpr[r] = target;
    hits.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool points_into_recent_write(uint32_t h) {
    for (uint32_t w : recent_writes)
        if (w != 0 && w <= h && h - w < XLATE_SCRATCH_SLOT) return true;
    return false;
}

void periodic_passes() {
    std::lock_guard<std::mutex> lock(xlate_lock);
    if (xlate_tables.glyph_pending > 0) xlate_glyph_pass();
    if (xlate_tables.msg_inplace_pending > 0) xlate_inplace_pass();
    if (xlate_tables.separator_pending > 0) xlate_apply_msg_separators(guest_ram_base());
}

}  // namespace

void xlate_string_hook_run(CpuContext* cpu, uint32_t pc) {
    const bool apply = xlate_apply.load(std::memory_order_relaxed);
    const bool capture = xlate_capture.load(std::memory_order_relaxed);
    if (!apply && !capture) return;
    const uint64_t n = calls.fetch_add(1, std::memory_order_relaxed);
    if (apply && n % PASS_PERIOD == 0) periodic_passes();

    // Two translated arguments of one call each get their own slot, so neither overwrites the other.
    uint32_t slot = 0;
    ScannedString s;
    for (uint32_t r = 4; r <= 7; ++r) {
        const uint32_t h = cpu->gpr[r];
        if (!xlate_in_ram(h)) continue;
        const uint8_t b = xlate_ram_read(h);
        if (!ascii_printable(b) && !sjis_katakana(b) && !sjis_lead(b)) continue;
        if (points_into_recent_write(h)) continue;
        uint32_t chars, doubles;
        if (!scan_string(h, s, chars, doubles)) continue;
        if (doubles < 2 && chars < 3) continue;
        const uint64_t key = xlate_key(s.bytes, s.len);
        if (capture) capture_string(cpu, pc, h, s, key);
        if (apply && replace_string(cpu, r, s, key, slot)) ++slot;
    }
}

uint64_t xlate_hook_calls() { return calls.load(); }
uint64_t xlate_hook_hits() { return hits.load(); }

void xlate_hook_reset() {
    calls.store(0);
    hits.store(0);
    std::memset(recent_writes, 0, sizeof recent_writes);
    recent_cursor.store(0);
    env_switch_forget(little_endian_switch);
    env_switch_forget(allow_nul_switch);
}
