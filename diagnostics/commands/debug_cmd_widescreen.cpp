/*
 * These handlers serve debug requests that read and tune the widescreen, NCLIP and census tools.
 * Each one takes the request id and its JSON text, applies whichever settings the text carries,
 * then reads state back from the engine and answers with one JSON reply. Most settings are
 * optional: a sentinel default, KEEP or -1, marks an absent field, so many requests without
 * arguments act as plain queries. The stretch settings are globals shared by
 * cmd_ws_backdrop_stretch and cmd_ws_dbg_stretch, so each command sees and can overwrite what the
 * other set.
 */
#include "diagnostics/commands/debug_cmd_widescreen.h"

#include <cstring>
#include <string>

#include "runtime/trace/client_path.h"
#include "diagnostics/commands/debug_cmd_util.h"
#include "runtime/config/text_escape.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gte/nclip.h"
#include "runtime/gte/widescreen_cull.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_report.h"
#include "runtime/gte/ws_hud_class.h"

namespace {

using ull = unsigned long long;

// The value that leaves the margin and the far threshold unchanged (also absent or not a number).
constexpr int KEEP = -123456789;

// The test for -2 has to come before the one for negatives, or "adaptive" would be reported as
// "whole-row". So -2 gives "adaptive", -1 and -3 give "whole-row", 0 gives "off" and 8 gives
// "widen-cols".
const char* backdrop_margin_mode(int32_t m) {
    if (m == -2) return "adaptive";
    if (m < 0) return "whole-row";
    return m == 0 ? "off" : "widen-cols";
}

// A component's JSON members printed into a buffer of the given size, wrapped as the reply.
template <typename Fill>
void reply_members(int32_t id, size_t size, Fill fill) {
    // The fill callback writes bare members without outer braces, because the id and ok fields are
    // put in front of them here. It must leave a terminated string, since the text is printed with
    // %s.
    ReplyBuffer b(size);
    if (!b.ok()) return reply_error(id, "alloc failed");
    b.data[0] = '\0';
    fill(b.data, int32_t(size));
    reply_printf("{\"id\":%d,\"ok\":true,%s}", id, b.data);
}

// The caller writes the surrounding brackets, so n of 0 adds nothing and leaves a valid empty
// array.
void nclip_items(ReportText& t, const NclipStatEntry* e, int n) {
    for (int i = 0; i < n; ++i)
        report_append(t, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", e[i].key, e[i].calls, e[i].second, e[i].third,
                      e[i].last_frame);
}

}  // namespace

void cmd_ws_backdrop_ring(int32_t id, const char*) {
    // The ring's text closes its array; the reply closes the object.
    reply_members(id, 65536, [](char* buf, int32_t len) {
        // One byte is held back for the terminator: with a 65536-byte buffer the text may use
        // 65535, and buf[n] still falls inside.
        const int32_t n = ws_backdrop_ring_json(buf, len - 1);
        buf[n] = '\0';
    });
}

void cmd_ws_ui_groups(int32_t id, const char*) {
    // Here the full length is passed and no terminator is added afterwards, so ws_ui_groups_json
    // has to end the text itself.
    reply_members(id, 524288, [](char* buf, int32_t len) { ws_ui_groups_json(buf, len); });
}

void cmd_ws_backdrop_margin(int32_t id, const char* request) {
    // Negative margins are real settings (-2 is adaptive), so -1 could not stand for an absent
    // field here.
    const int m = json_get_int(request, "m", KEEP);
    if (m != KEEP) ws_set_backdrop_margin(m);
    // Reading the margin back makes the reply show what the engine now holds, even when nothing
    // was set.
    const int32_t now = ws_backdrop_margin();
    reply_printf("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, now, backdrop_margin_mode(now));
}

// Each field is applied on its own and a negative value leaves it alone, so {"pct":50} changes
// only the percentage. Any positive "on" is stored as 1.
void cmd_ws_backdrop_stretch(int32_t id, const char* request) {
    int v = json_get_int(request, "on", -1);
    if (v >= 0) backdrop_stretch_on = v != 0 ? 1 : 0;
    v = json_get_int(request, "pct", -1);
    if (v >= 0) backdrop_stretch_pct = v;
    v = json_get_int(request, "thresh", -1);
    if (v >= 0) backdrop_stretch_thresh = v;
    v = json_get_int(request, "mode", -1);
    if (v >= 0) backdrop_stretch_mode = v;
    int32_t mode = 0;
    uint32_t bd_lo = 0, bd_hi = 0, clut = 0, src_lo = 0, src_hi = 0;
    ws_hud_debug_mode_get(&mode, &bd_lo, &bd_hi, &clut);
    ws_hud_source_range(&src_lo, &src_hi);
    const SoftRasterState& s = soft_state;
    reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                 "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\","
                 "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                 id, int(backdrop_stretch_on), backdrop_stretch_pct, backdrop_stretch_thresh, backdrop_stretch_mode, 0, 0,
                 s.wide_current != nullptr ? 1 : 0, s.wide_key, s.wide_width, s.wide_offset, bd_lo, bd_hi, src_lo,
                 src_hi);
}

void cmd_ws_dbg_stretch(int32_t id, const char* request) {
    int32_t mode = 0;
    uint32_t lo = 0, hi = 0, clut = 0;
    // The setter further down takes all four values at once, so the current ones are loaded first
    // and only the requested ones replaced. Without this, a request naming just "lo" would clear
    // the others.
    ws_hud_debug_mode_get(&mode, &lo, &hi, &clut);
    const int req_mode = json_get_int(request, "mode", -1);
    // Giving any mode, even 0, also switches the backdrop stretch on and forces its own mode to 1.
    // The two modes are separate values, and this reply prints the HUD debug one.
    if (req_mode >= 0) {
        mode = req_mode;
        backdrop_stretch_on = 1;
        backdrop_stretch_mode = 1;
    }
    const int pct = json_get_int(request, "pct", -1);
    if (pct >= 0) backdrop_stretch_pct = pct;
    uint32_t v = 0;
    // The mask drops the top three address bits, so a KSEG0 address such as 0x80012340 becomes the
    // physical 0x00012340 and either spelling selects the same bound.
    if (json_get_hex(request, "lo", &v)) lo = v & 0x1FFFFFFF;
    if (json_get_hex(request, "hi", &v)) hi = v & 0x1FFFFFFF;
    if (json_get_hex(request, "clut", &v)) clut = v & 0xFFFF;
    ws_set_hud_debug_mode(mode, lo, hi, clut);
    uint64_t matched = 0, matched_tagged = 0;
    ws_hud_mode_last(&matched, &matched_tagged);
    reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                 "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                 id, mode, int(backdrop_stretch_on), backdrop_stretch_pct, lo, hi, clut, int(matched),
                 int(matched_tagged), 0);
}

void cmd_ws_far_threshold(int32_t id, const char* request) {
    const int t = json_get_int(request, "t", KEEP);
    if (t != KEEP) ws_set_far_threshold(t);
    int32_t sz_min = 0, sz_max = 0;
    uint32_t sz_n = 0, sz_far = 0;
    ws_far_threshold_stats(&sz_min, &sz_max, &sz_n, &sz_far);
    // With no samples the minimum has no meaning, so 0 is printed in its place.
    reply_printf("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
                 ws_far_threshold(), sz_n ? sz_min : 0, sz_max, sz_n, sz_far);
}

// This is not a query: absent fields take their defaults, so an empty request turns the dome on
// with 16/9. The reply echoes the request, with "on" reduced to 0 or 1.
void cmd_ws_dome(int32_t id, const char* request) {
    const int on = json_get_int(request, "on", 1);
    const int num = json_get_int(request, "num", 16);
    const int den = json_get_int(request, "den", 9);
    ws_dome_configure(on, num, den);
    reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0 ? 1 : 0, num, den);
}

void cmd_ws_dome_probe(int32_t id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    const int thr = json_get_int(request, "thr", -1);
    // The threshold is only passed along with "on"; a request with "thr" alone just reads the
    // table.
    if (on >= 0) ws_dome_probe_configure(on, thr);
    constexpr int CAP = 48;
    uint32_t ra[CAP], n[CAP];
    int32_t max_sz[CAP];
    const int count = ws_dome_probe_read(ra, n, max_sz, CAP);
    // Largest count first; an insertion sort keeps table order among equal counts.
    int order[CAP];
    // Only indices move, so the three arrays stay aligned. For counts 5, 9, 5 the order grows as
    // 0, then 1 0, then 1 0 2: the strict comparison stops the last 5 from passing the first.
    for (int i = 0; i < count; ++i) {
        int j = i;
        while (j > 0 && n[order[j - 1]] < n[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    char data[4096];
    ReportText t{};
    report_text_init(t, data, sizeof data);
    report_append(t, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, count);
    for (int k = 0; k < count; ++k) {
        // An entry takes at most 56 characters, so stopping at 4016 leaves room for one more and
        // the closing brackets. The 48 entries allowed now need about 2700, so the stop matters
        // only if CAP or the entry format grows.
        if (k > 0 && t.length >= 4016) break;
        const int i = order[k];
        report_append(t, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", k ? "," : "", ra[i], n[i], max_sz[i]);
    }
    report_append(t, "]}");
    reply_append(data);
}

void cmd_ws_census(int32_t id, const char* request) {
    char action[16] = "";
    json_get_field(request, "action", action, sizeof action);
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        // Only "on" and "off" get here, so the second letter tells them apart. Any other action
        // falls through to the dump below.
        const int on = gpu_census_enable(action[1] == 'n' ? 1 : 0) ? 1 : 0;
        reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on, (ull)gpu_census_rows());
        return;
    }
    const int start = json_get_int(request, "start", -1);
    const int end = json_get_int(request, "end", -1);
    if (start < 0 || end < 0) return reply_error(id, "missing start/end (or action on|off)");
    char out[256];
    if (!json_get_field(request, "out", out, sizeof out) || out[0] == '\0')
        std::strcpy(out, "psx_census.csv");
    // The client's path is checked before anything is read or written.
    std::string full;
    if (!debug_client_path_resolve(out, &full)) return reply_error(id, DEBUG_CLIENT_PATH_ERROR);
    std::string text;
    int32_t rows = gpu_census_csv(uint32_t(start), uint32_t(end), &text);
    // A negative count is kept apart from zero: a census that was enabled but has no rows in the
    // range still writes its file.
    if (rows < 0) {
        rows = 0;   // never switched on: no file
    } else {
        std::string error;
        if (!debug_client_path_write(out, text.data(), text.size(), &error))
            return reply_error(id, "census dump: cannot open file");
    }
    reply_printf("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows,
                 escape_quoted(out).c_str(), (ull)gpu_census_rows());
}

void cmd_vekz_freshfix(int32_t id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) ws_freshfix_enable(on);
    // These values stay at 0 and -1 in the reply when no validation was asked for. The enable
    // change above comes first, so a validation in the same request runs under the new setting.
    int32_t total = 0, bad = -1;
    if (json_get_int(request, "validate", 0) > 0) total = ws_freshfix_validate(&bad);
    reply_printf("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
                 "\"validate_bad\":%d}",
                 id, ws_freshfix_enabled(), long(ws_freshfix_last_refill_cols()), total, bad);
}

void cmd_nclip_stats(int32_t id, const char* request) {
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    nclip_stats_counters(&hits, &fallbacks, &disagreements);
    // The arrays are static to keep two full tables off the stack, so calls must not overlap.
    static NclipStatEntry funcs[NCLIP_STAT_ENTRIES], sites[NCLIP_STAT_ENTRIES];
    const int nf = nclip_stats_funcs(funcs, NCLIP_STAT_ENTRIES);
    const int ns = nclip_stats_sites(sites, NCLIP_STAT_ENTRIES);
    const int exact_before = nclip_exact() ? 1 : 0;
    {
        // A row needs at most 59 characters and the fixed text about 170, so 72 per row plus 256
        // holds the whole reply. Adding a column means raising the 72. If the allocation fails,
        // the reset and exact fields are not applied either.
        ReplyBuffer b(size_t(nf + ns) * 72 + 256);
        if (!b.ok()) return reply_error(id, "alloc failed");
        report_append(b.text,
                      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                      "\"disagreements\":%llu,\"funcs\":[",
                      id, ws_x_margin_active() ? 1 : 0, exact_before, (ull)hits, (ull)fallbacks, (ull)disagreements);
        nclip_items(b.text, funcs, nf);
        report_append(b.text, "],\"sites\":[");
        nclip_items(b.text, sites, ns);
        report_append(b.text, "]}");
        b.send();
    }
    // The reply shows the state before this request's changes.
    if (json_get_int(request, "reset", 0) != 0) nclip_stats_reset();
    // A negative or absent value keeps the current mode; 0 turns exact off and any positive value
    // turns it on.
    const int exact = json_get_int(request, "exact", -1);
    if (exact >= 0) nclip_set_exact(exact != 0);
}
