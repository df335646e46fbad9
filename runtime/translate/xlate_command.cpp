/*
 * Answers one debug command by formatting the translation tables as JSON into the caller's buffer.
 * The command takes the table lock, picks a writer by the subcommand name and passes it a JsonOut
 * that tracks both the text stored and the length asked for. List writers stop early when a record
 * might not fit, which leaves space for the closing brackets. Two subcommands also act: one
 * reloads the tables, the other applies VRAM patches.
 */
#include "runtime/translate/xlate_command.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/config/text_escape.h"
#include "runtime/translate/xlate_hook.h"
#include "runtime/translate/xlate_tables.h"
#include "runtime/translate/xlate_vram.h"

namespace {

// Bounded output: pieces are appended while they fit; `need` sums their full lengths.
struct JsonOut {
    char* buf;
    size_t cap;
    size_t len = 0;
    size_t need = 0;

    // A piece that is too long is cut, not dropped. With cap 10 and a first piece of 15, len
    // becomes 9 and need 15; len stays below cap, so the size given to vsnprintf is at least 1.
    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
        va_end(ap);
        if (n <= 0) return;
        need += size_t(n);
        len += size_t(n) < cap - len ? size_t(n) : cap - len - 1;
    }
    // Room for another record of up to `margin` bytes.
    bool room(size_t margin) const { return cap > margin && len <= cap - margin; }
};

const char* yes_no(bool b) { return b ? "true" : "false"; }

// Labels and messages count once when patched, while vram_applied sums the applications of the
// patches and can exceed their number.
void stats(JsonOut& o) {
    const XlateTables& t = xlate_tables;
    size_t glyph_patched = 0, msg_patched = 0;
    unsigned long long vram_applied = 0;
    for (const GlyphLabel& l : t.labels) glyph_patched += l.patched ? 1 : 0;
    for (const InplaceMessage& m : t.messages) msg_patched += m.patched ? 1 : 0;
    for (const VramPatch& p : t.vram_patches) vram_applied += p.applied;
    o.add("{\"lang\":\"%s\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,"
          "\"calls\":%llu,\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,"
          "\"vram_patches\":%zu,\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,"
          "\"msg_inplace_pending\":%d}",
          escape_quoted(t.language).c_str(), yes_no(xlate_apply.load()), yes_no(xlate_capture.load()),
          t.entries.size(), t.captured.size(), (unsigned long long)xlate_hook_calls(),
          (unsigned long long)xlate_hook_hits(), t.labels.size(), glyph_patched, t.glyph_pending,
          t.vram_patches.size(), vram_applied, t.messages.size(), msg_patched, t.msg_inplace_pending);
}

void glyphs(JsonOut& o) {
    o.add("[");
    bool first = true;
    for (const GlyphLabel& l : xlate_tables.labels) {
        if (!o.room(256)) break;
        // The escaped string is a temporary that lives until the call ends, so its pointer must
        // not be kept for later.
        o.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"%s\"}", first ? "" : ",", l.addr, l.width,
              yes_no(l.patched != 0), escape_quoted(l.text).c_str());
        first = false;
    }
    o.add("]");
}

void vpatch(JsonOut& o) {
    // Runs before the list is written, so the totals below are read after this pass; with
    // translation switched off nothing is applied and 0 is reported.
    const int32_t now = xlate_apply.load() ? xlate_apply_vram_patches(0, 0, 0, 0, true) : 0;
    o.add("{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const VramPatch& p : xlate_tables.vram_patches) {
        if (!o.room(160)) break;
        o.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
              (unsigned long long)p.applied);
        first = false;
    }
    o.add("]}");
}

void captured(JsonOut& o, bool untranslated_only) {
    o.add("[");
    bool first = true;
    for (const auto& kv : xlate_tables.captured) {
        const CapturedString& c = kv.second;
        if (untranslated_only && c.xl) continue;
        if (!o.room(512)) break;
        o.add("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
              "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
              first ? "" : ",", (unsigned long long)kv.first, c.addr, c.pc, c.ra, unsigned(c.len),
              (unsigned long long)c.count, c.term == TERM_FFFF ? "ffff" : "nul", yes_no(c.xl != 0));
        // At least 5 bytes are free before a pair is written, which leaves 3 for the closing
        // quote, the brace and the terminator.
        for (uint32_t i = 0; i < c.copied && o.len + 4 < o.cap; ++i) o.add("%02x", c.bytes[i]);
        o.add("\"}");
        first = false;
    }
    o.add("]");
}

}  // namespace

int32_t xlate_command(const char* sub, char* out, int32_t cap) {
    if (out == nullptr || cap < 1) return 0;
    // Held until return because the writers walk the tables. The mutex is not recursive, so
    // functions called from here, including the reload, must not lock it again.
    std::lock_guard<std::mutex> lock(xlate_lock);
    JsonOut o{out, size_t(cap)};
    out[0] = '\0';
    const std::string s = sub ? sub : "stats";
    if (s == "stats") {
        stats(o);
    } else if (s == "glyph") {
        glyphs(o);
    } else if (s == "reload") {
        xlate_load();
        o.add("{\"reloaded\":true,\"entries\":%zu}", xlate_tables.entries.size());
    } else if (s == "vpatch") {
        vpatch(o);
    } else {
        captured(o, s == "todo");
    }
    return int32_t(o.need);
}
