/*
 * Answers debug requests about how the picture is shown. Each handler takes the request id and the
 * raw JSON text, reads its optional fields, passes accepted values to a setter in the widescreen,
 * GPU, window or capture code, and prints one JSON object that carries the id back. A default
 * outside the accepted range marks a field as absent, so several commands serve both as setter and
 * as plain query. Where a reply reports live state, that state is read after the setters have run.
 * The handlers keep nothing between calls.
 */
#include "diagnostics/commands/debug_cmd_display.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/capture_mark.h"
#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/commands/debug_frontend.h"
#include "diagnostics/frame_history.h"
#include "mods/mod_policy.h"
#include "render/framegen/framegen_stats.h"
#include "render/gl/gl_diag.h"
#include "render/gl/gl_seams.h"
#include "render/threaded/gl_threaded.h"
#include "runtime/config/text_escape.h"
#include "runtime/core/host_frame.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gte/widescreen_cull.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_report.h"
#include "runtime/gte/ws_hud_class.h"

namespace {

using ull = unsigned long long;

// Prints the members a statistics writer produced, or the fallback when it wrote nothing.
void reply_stats(int32_t id, size_t (*write)(char*, size_t), const char* fallback) {
    // The writer must produce bare members without the outer braces, because its text is spliced
    // in after "ok". The buffer is terminated before and after the call, so a writer that stores
    // nothing or fills all 4096 bytes still leaves a readable string.
    char buffer[4096];
    buffer[0] = '\0';
    const size_t n = write(buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    reply_printf("{\"id\":%d,\"ok\":true,%s}", id, n > 0 && buffer[0] ? buffer : fallback);
}

// Writes a complete object with its braces, so the caller can use the text directly as a member
// value.
void tag_stats_json(char* out, size_t size, const TagStats& s) {
    std::snprintf(out, size,
                  "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                  "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                  (ull)s.tag_calls, (ull)s.tag_rejected, (ull)s.hit, (ull)s.stale, (ull)s.guard_mismatch,
                  s.last_tag_frame, s.last_hit_frame);
}

}  // namespace

void cmd_ws_aspect_cone_site(int32_t id, const char* request) {
    uint32_t address = 0;
    if (!json_get_hex(request, "address", &address)) return reply_error(id, "missing address");
    uint32_t info[18] = {};
    if (!ws_aspect_cone_site_info(address, info)) return reply_error(id, "aspect-cone site not configured");
    ull c[8];
    // Each 64-bit counter arrives as two 32-bit words, low word first, starting at info[2]. For i
    // = 3 the words are info[8] and info[9]. The widening to ull must come before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    for (int i = 0; i < 8; ++i) c[i] = ull(info[2 + 2 * i]) | ull(info[3 + 2 * i]) << 32;
    reply_printf("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                 "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                 "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                 id, info[0], c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

void cmd_ws_margin(int32_t id, const char* request) {
    // The default is -2 because -1 is a real request that clears the override.
    const int value = json_get_int(request, "value", -2);
    if (value < -1) return reply_error(id, "missing value (>=0 to force, -1 to clear)");
    ws_set_margin_override(value);
    // Taken after the override is set, so that the reply describes the state following the change.
    WidescreenStats w{};
    ws_state_snapshot(&w);
    reply_printf("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id,
                 ws_state.margin_override, w.x_margin, w.activation_margin, w.active);
}

void cmd_ws_hud_mode(int32_t id, const char* request) {
    const int value = json_get_int(request, "tag_rects", -1);
    if (value < 0) return reply_error(id, "missing tag_rects (0|1)");
    // Prints what the setter returned, not the number that was asked for.
    reply_printf("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, gpu_set_tag_rects(value) ? 1 : 0);
}

void cmd_ws_tag_stats(int32_t id, const char*) {
    TagStats hud{}, background{};
    ws_tag_stats_copy(&hud, &background);
    // The longest possible text is 220 characters: 100 of fixed text, five 20-digit counters and
    // two 10-digit frames. New members need a larger buffer.
    char hud_json[256], background_json[256];
    tag_stats_json(hud_json, sizeof hud_json, hud);
    tag_stats_json(background_json, sizeof background_json, background);
    reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s}", id, (ull)cur_frame, hud_json,
                 background_json);
}

void cmd_ws_aspect(int32_t id, const char* request) {
    const int num = json_get_int(request, "num", -1);
    const int den = json_get_int(request, "den", -1);
    // An absent field reads as -1 and fails here together with zero and negative terms, so the
    // setter receives positive terms only.
    if (num <= 0 || den <= 0) return reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    ws_set_aspect(num, den);
    reply_printf("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void cmd_ws_nw(int32_t id, const char* request) {
    // Both switches are independent, and a negative or absent field leaves its setting alone. A
    // request with neither field is a pure query.
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) mod_set_native_wide(on != 0);
    const int projection = json_get_int(request, "projection_correction", -1);
    if (projection >= 0) gpu_set_projection_correction(projection);
    WidescreenStats w{};
    ws_state_snapshot(&w);
    uint64_t vertices = 0;
    const int32_t correction = gpu_projection_correction_status(&vertices);
    reply_printf("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
                 "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
                 id, mod_native_wide_get(), w.mode, w.nw_extra, correction, (ull)vertices,
                 (ull)ws_nclip_rescue_count(), (ull)wide_triangle_recovery_count());
}

void cmd_display_aspect(int32_t id, const char* request) {
    const int num = json_get_int(request, "num", -1);
    const int den = json_get_int(request, "den", -1);
    const int adaptive = json_get_int(request, "adaptive", 0);
    // The sign test must come first: -1 cast to uint32_t would reach the setter as 4294967295.
    // Zero does get through, and the setter's own result decides about it.
    if (num < 0 || den < 0 || !mod_set_display_aspect(uint32_t(num), uint32_t(den), adaptive != 0))
        return reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    reply_printf("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

void cmd_window_size(int32_t id, const char* request) {
    const int w = json_get_int(request, "w", -1);
    const int h = json_get_int(request, "h", -1);
    // The size goes to the frontend unchecked, absent fields as -1 included; its result decides
    // between the reply and the error.
    if (!debug_frontend().set_window_size(w, h)) return reply_error(id, "need a window and 64<=w,h<=16384");
    reply_printf("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void cmd_scanline(int32_t id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    const int pct = json_get_int(request, "pct", -1);
    float strength = 0.0f;
    const DebugFrontendOps& fe = debug_frontend();
    // The present values are read first because the setter takes both at once. An absent "on"
    // keeps the current switch, and a "pct" that is absent or outside 0..100 keeps the current
    // strength.
    const bool current = fe.get_scanlines(&strength);
    fe.set_scanlines(on >= 0 ? on != 0 : current, pct >= 0 && pct <= 100 ? float(pct) / 100.0f : strength);
    // Read back for the reply, with the strength rounded: 35 percent held as the float 0.35 comes
    // to 34.9999994, which truncation would print as 34.
    const bool now_on = fe.get_scanlines(&strength);
    reply_printf("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now_on ? 1 : 0,
                 int(std::lround(double(strength) * 100.0)));
}

void cmd_debug_key(int32_t id, const char* request) {
    const int key = json_get_int(request, "key", -1);
    char state[256] = "";
    int ok = 0;
    // Keys are numeric codes, not typed characters: 5 is accepted, while 53, the ASCII code of the
    // digit 5, is not. A refused key still gets a normal reply, with "ok" false and an empty
    // state.
    if ((key >= 0 && key <= 9) || (key >= 110 && key <= 112)) ok = debug_frontend().debug_key(char(key), state, sizeof state);
    // A quote or backslash would break the JSON string around the state. Swapping each for an
    // apostrophe keeps the length, so this works in place.
    for (char* p = state; *p; ++p)
        if (*p == '"' || *p == '\\') *p = '\'';
    reply_printf("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, ok ? "true" : "false", state);
}

void cmd_render_thread(int32_t id, const char*) {
    reply_stats(id, [](char* buffer, size_t size) { return size_t(gl_render_thread_stats_json(buffer, size)); },
                "\"active\":0");
}

void cmd_frame_gen(int32_t id, const char*) { reply_stats(id, framegen_stats_json, "\"enabled\":0"); }

void cmd_capture_mark(int32_t id, const char* request) {
    // Preset to the one operation that changes nothing.
    char op[16] = "status";
    json_get_field(request, "op", op, sizeof op);
    if (std::strcmp(op, "mark") == 0) capture_mark();
    else if (std::strcmp(op, "release") == 0) capture_mark_release();
    else if (std::strcmp(op, "status") != 0) return reply_error(id, "op must be status|mark|release");
    // Stays ahead of the loop below, which reads the ring's slots through pointers.
    gl_sync("display_ring");
    uint32_t lowest = 0, highest = 0;
    bool any = false;
    for (uint32_t i = 0; i < DISPLAY_RING_SLOTS; ++i) {
        const DisplayRingSlot* slot = display_ring_slot(i);
        // Unused slots are skipped, and the first valid one seeds both bounds; otherwise the
        // initial 0 would win as the lowest frame. Frames 120, 118 and 121 give [118,121], and a
        // ring with no valid slot gives [0,0].
        if (!slot || !slot->valid) continue;
        if (!any || slot->frame < lowest) lowest = slot->frame;
        if (!any || slot->frame > highest) highest = slot->frame;
        any = true;
    }
    uint32_t gp0_oldest = 0, gp0_newest = 0;
    gpu_ring_frame_range(&gp0_oldest, &gp0_newest);
    const CaptureMarkState& s = capture_mark_state();
    // The path becomes part of a JSON string, so its special characters are escaped first.
    const std::string path = escape_quoted(s.path);
    reply_printf("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
                 "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
                 id, s.frozen ? 1 : 0, (ull)s.mark_frame, (ull)s.mark_count, path.c_str(), s.saved ? 1 : 0, lowest, highest,
                 gp0_oldest, gp0_newest, (ull)cur_frame);
}
