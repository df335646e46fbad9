/*
 * Serves debug requests about guest memory, VRAM and the GL renderer, with JSON as the answer. The
 * log commands let ring_window walk the sequence numbers and supply a fetch and a print step; the
 * pixel commands print four hex digits per pixel, row by row. The setting commands other than
 * bloom treat a missing or negative number as a plain query: the setter is skipped, and the reply
 * reads the getter afterwards, so it shows what the renderer holds rather than what was asked.
 * Replies built in a ReplyBuffer check it before text is appended, so a failed allocation gets an
 * error reply instead of a partial one.
 */
#include "diagnostics/commands/debug_cmd_render.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/commands/debug_frontend.h"
#include "runtime/trace/gpu_timeline.h"
#include "platform/clock.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_diag.h"
#include "render/gl/gl_work.h"
#include "render/present/present.h"
#include "render/present/present_interp.h"
#include "render/present/present_log.h"
#include "render/gl/renderer_options.h"
#include "runtime/core/bus.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_diag.h"

namespace {

using ull = unsigned long long;

// The array order must match the path numbers stored in the present log. A new path needs both a
// name and a higher bound here; until then it prints as "?" instead of reading past the array.
const char* present_path_name(uint8_t path) {
    static const char* const names[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    return path < 6 ? names[path] : "?";
}

// Indexed by the kind of a frontend present record, under the same rule as present_path_name:
// order and bound have to follow the recorded numbers.
const char* present_kind_name(uint8_t kind) {
    static const char* const names[] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? names[kind] : "?";
}

// The float field of the renderer commands: the text after the first ':' following the quoted
// name, -1 when the name is absent.
float json_get_float(const char* request, const char* name) {
    char quoted[64];
    // The quotes are part of the search text, so looking for "strength" does not stop at a longer
    // name such as "bloom_strength".
    std::snprintf(quoted, sizeof quoted, "\"%s\"", name);
    const char* p = std::strstr(request, quoted);
    if (!p) return -1.0f;
    p = std::strchr(p + std::strlen(quoted), ':');
    // strtof returns 0 when no number follows, so a quoted value such as "0.5" reads as 0, not as
    // -1. The -1 here covers a name with no colon after it.
    return p ? std::strtof(p + 1, nullptr) : -1.0f;
}

// The ring window of the log commands: the sequence numbers max(0, total - n) .. total - 1, oldest
// first, each fetched with get (false: no longer held, or filtered out) and printed with print
// (its separator first), until the text reaches stop.
template <typename Record, typename Get, typename Print>
void ring_window(ReportText& t, uint64_t total, int n, size_t stop, Get get, Print print) {
    // Tracked apart from seq because the first numbers of the window may be skipped, and a
    // separator before the first printed row would break the JSON.
    bool first = true;
    // With total 1000 and n 300 this covers 700 to 999; with total 50 it covers 0 to 49. The
    // window counts sequence numbers, not rows, so filtered records shorten the output instead of
    // reaching further back. The length is tested before a row, so the last row may run past stop
    // and the caller's buffer needs room for it.
    for (uint64_t seq = total > uint64_t(n) ? total - uint64_t(n) : 0; seq < total && t.length < stop; ++seq) {
        Record e{};
        if (!get(seq, &e)) continue;
        print(first ? "" : ",", seq, e);
        first = false;
    }
}

// Writes the values without separators. At exactly four digits each, the reader can split the run
// by the w given in the same reply, and the buffer can be sized as count * 4.
void hex16_rows(ReportText& t, const uint16_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) report_append(t, "%04x", values[i]);
}

}  // namespace

void cmd_mem_words(int32_t id, const char* request) {
    uint32_t addr = 0;
    // The address has no default, unlike the count: a request without it is refused before memory
    // is read.
    if (!json_get_hex(request, "addr", &addr)) return reply_error(id, "missing addr");
    const int count = clamp_int(json_get_int(request, "count", 16), 1, 256);
    // A word prints as at most 13 characters, comma and quotes included, so 14 per word covers the
    // list and 96 is left for the wrapper.
    ReplyBuffer b(size_t(count) * 14 + 96);
    if (!b.ok()) return reply_error(id, "oom");
    report_append(b.text, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    // Reads consecutive 32-bit words, 4 bytes apart. The address is computed in 32 bits, so from
    // 0xFFFFFFFC the second word is read at 0.
    for (int i = 0; i < count; ++i)
        report_append(b.text, "%s\"0x%08X\"", i ? "," : "", bus_read32(addr + uint32_t(i) * 4));
    report_append(b.text, "]}");
    b.send();
}

void cmd_vram_peek(int32_t id, const char* request) {
    const int x = json_get_int(request, "x", 0);
    const int y = json_get_int(request, "y", 0);
    // The size is clamped because it determines the buffer, at most 128 * 128 * 4 + 128 = 65664
    // bytes. The position is passed to gpu_vram_peek as requested.
    const int w = clamp_int(json_get_int(request, "w", 8), 1, 128);
    const int h = clamp_int(json_get_int(request, "h", 1), 1, 128);
    ReplyBuffer b(size_t(w) * size_t(h) * 4 + 128);
    if (!b.ok()) return reply_error(id, "alloc failed");
    report_append(b.text, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w, h);
    // Rows run top to bottom and pixels left to right, the same layout as the hex field of
    // cmd_gl_fbo_peek, so the two replies can be compared digit by digit.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) report_append(b.text, "%04x", gpu_vram_peek(x + c, y + r));
    report_append(b.text, "\"}");
    b.send();
}

void cmd_gl_coh_ring(int32_t id, const char* request) {
    const int n = clamp_int(json_get_int(request, "n", 200), 1, 8192);
    const int frame_min = json_get_int(request, "frame_min", -1);
    const uint64_t total = coh_total();
    ReplyBuffer b(size_t(n) * 64 + 64);
    if (!b.ok()) return reply_error(id, "alloc failed");
    report_append(b.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (ull)total);
    // The stop length lies 128 bytes below the buffer size, which is the room for a last row and
    // the closing brackets.
    ring_window<CoherenceEvent>(
        b.text, total, n, size_t(n) * 64 - 64,
        [&](uint64_t seq, CoherenceEvent* e) {
            // The fetch has to come first: e->frame means something only after coh_get has filled
            // the record. A negative frame_min turns the filter off.
            return coh_get(seq, e) && (frame_min < 0 || e->frame >= uint32_t(frame_min));
        },
        [&](const char* sep, uint64_t seq, const CoherenceEvent& e) {
            // Rows in this reply are bare arrays, so a reader depends on the position of the
            // values; changing their order or inserting one changes the format. The ring commands
            // below work the same way.
            report_append(b.text, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", sep, (ull)seq, e.frame, coh_kind_name(e.kind),
                          e.x0, e.y0, e.x1, e.y1);
        });
    report_append(b.text, "]}");
    b.send();
}

void cmd_gl_present_ring(int32_t id, const char* request) {
    const int n = clamp_int(json_get_int(request, "n", 300), 1, 4096);
    const uint64_t total = pres_total();
    ReplyBuffer b(size_t(n) * 112 + 96);
    if (!b.ok()) return reply_error(id, "alloc failed");
    report_append(b.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, (ull)total,
                  host_ticks_ms());
    // Stops 160 bytes short of the buffer's end, because this row is longer than a coherence row.
    ring_window<PresentLogEntry>(
        b.text, total, n, size_t(n) * 112 - 64, [](uint64_t seq, PresentLogEntry* e) { return pres_get(seq, e) != 0; },
        [&](const char* sep, uint64_t seq, const PresentLogEntry& e) {
            // The casts print the rectangle fields as signed 16-bit numbers, so one holding 0xFFFF
            // shows as -1. After the two rectangles come the probe colour, the GL error, and the
            // source colour with its valid flag as the fourth value.
            report_append(b.text, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", sep,
                          (ull)seq, e.frame, present_path_name(e.path), e.time_ms, int16_t(e.src_x), int16_t(e.src_y),
                          int16_t(e.src_w), int16_t(e.src_h), int16_t(e.img_x), int16_t(e.img_y), int16_t(e.img_w),
                          int16_t(e.img_h), e.probe_r, e.probe_g, e.probe_b, e.gl_error, e.src_r, e.src_g, e.src_b,
                          e.src_valid);
        });
    report_append(b.text, "]}");
    b.send();
}

void cmd_present_ring(int32_t id, const char* request) {
    const int n = clamp_int(json_get_int(request, "n", 300), 1, 4096);
    // This ring belongs to the frontend and is reached through its operation table, unlike the
    // renderer's own log in cmd_gl_present_ring.
    const DebugFrontendOps& fe = debug_frontend();
    const uint64_t total = fe.present_ring_count();
    ReplyBuffer b(size_t(n) * 128 + 96);
    if (!b.ok()) return reply_error(id, "alloc failed");
    report_append(b.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (ull)total);
    ring_window<DebugPresentRecord>(
        b.text, total, n, size_t(n) * 128 - 32,
        [&](uint64_t seq, DebugPresentRecord* e) { return fe.present_ring_get(seq, e) != 0; },
        [&](const char* sep, uint64_t seq, const DebugPresentRecord& e) {
            // since_tag is converted to long to match its signed %ld; the numbers around it are
            // printed unsigned.
            report_append(b.text, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", sep, (ull)seq, e.frame,
                          present_kind_name(e.kind), e.out_w, e.src_w, e.src_h, e.game_mode, e.present_native_43,
                          e.canonical, long(e.since_tag), e.nw_extra, e.gte_verts, e.ovh_prims, e.backdrop_veto);
        });
    report_append(b.text, "]}");
    b.send();
}

// Lists the timeline events whose frame lies in an inclusive range. It scans the ring from its
// oldest event instead of using ring_window, since the limit here is on rows printed and not on
// sequence numbers visited.
void cmd_gpu_timeline(int32_t id, const char* request) {
    const uint64_t total = gpu_timeline_count();
    const uint64_t oldest = total > GPU_TIMELINE_CAPACITY ? total - GPU_TIMELINE_CAPACITY : 0;
    // Zeroed so that an empty timeline reports its frames as [0,0] and the default range ends at
    // frame 0.
    GpuTimelineEvent first{}, last{};
    if (total > 0) {
        gpu_timeline_get(oldest, &first);
        gpu_timeline_get(total - 1, &last);
    }
    const int to = json_get_int(request, "to", int(last.frame));
    // Defaults to the eight newest frames: if the last event is in frame 100, the range is 93 to
    // 100.
    int from = json_get_int(request, "from", to - 7);
    // Must happen before the loop, where from is compared as unsigned: a -3 would turn into a huge
    // number and reject the events.
    if (from < 0) from = 0;
    // With from at least 0 by now, this also refuses a negative to, so its unsigned conversion
    // below is harmless.
    if (to < from) return reply_error(id, "to < from");
    ReplyBuffer b(327936);
    if (!b.ok()) return reply_error(id, "alloc failed");
    report_append(b.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id, (ull)total,
                  first.frame, last.frame);
    int printed = 0;
    // Ends at 4096 rows or when fewer than 129 bytes would remain in the buffer for another row
    // and the closing text.
    for (uint64_t seq = oldest; seq < total && printed < 4096 && b.text.length <= 327807; ++seq) {
        GpuTimelineEvent e{};
        if (!gpu_timeline_get(seq, &e)) continue;
        if (e.frame < uint32_t(from) || e.frame > uint32_t(to)) continue;
        report_append(b.text, "%s[%llu,%llu,%u,\"%s\",%u,%u]", printed ? "," : "", (ull)seq, (ull)e.cycle, e.frame,
                      gpu_timeline_kind_name(e.kind), e.a, e.b);
        ++printed;
    }
    report_append(b.text, "],\"truncated\":%s}", printed == 4096 ? "true" : "false");
    b.send();
}

void cmd_frame_perf(int32_t id, const char*) {
    // Frames are not timed by this renderer: the aggregator never has samples to print.
    PerfAggregate all{};
    perf_aggregate(-1, &all);
    reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

void cmd_batch_sites(int32_t id, const char*) {
    // Scratch space shared by both tables and refilled for each. Being static, it keeps 1536 bytes
    // off the stack, but two calls must not overlap.
    static int32_t sites[128];
    static uint64_t counts[128];
    char data[8192];
    ReportText t{};
    report_text_init(t, data, sizeof data);
    report_append(t, "{\"id\":%d,\"ok\":true", id);
    // Table 0 is reported as "tex" and table 1 as "flat".
    for (int table = 0; table < 2; ++table) {
        const int n = batch_sites(table, sites, counts, 128);
        report_append(t, ",\"%s\":[", table == 0 ? "tex" : "flat");
        // A row is at most 35 characters, so starting one at length 8127 or below still leaves
        // room for the other table's heading and the brackets.
        for (int i = 0; i < n && t.length <= 8127; ++i)
            report_append(t, "%s[%d,%llu]", i ? "," : "", sites[i], (ull)counts[i]);
        report_append(t, "]");
    }
    report_append(t, "}");
    reply_append(data);
}

void cmd_post_aa(int32_t id, const char* request) {
    const int mode = json_get_int(request, "mode", -1);
    // The pass count and GPU time in the reply are read after this, so they are queried with the
    // new mode already requested.
    if (mode >= 0) post_aa(uint32_t(mode));
    reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id, get_post_aa(),
                 (ull)post_aa_stats(), post_aa_zero_stats().gpu_us);
}

// Appends one named group of counters. It starts with a comma, so the object must already hold a
// field when this is called.
static void append_work(ReportText& t, const char* name, const GlWorkCounts& c) {
    report_append(t,
                  ",\"%s\":{\"draws\":%llu,\"programs\":%llu,\"full_passes\":%llu,\"uploads\":%llu,"
                  "\"upload_bytes\":%llu,\"readbacks\":%llu,\"readback_bytes\":%llu,\"readback_stalls\":%llu,"
                  "\"copies\":%llu,\"copy_pixels\":%llu}",
                  name, (ull)c.draw_calls, (ull)c.programs_bound, (ull)c.full_passes, (ull)c.uploads,
                  (ull)c.upload_bytes, (ull)c.readbacks, (ull)c.readback_bytes, (ull)c.readback_stalls,
                  (ull)c.copies, (ull)c.copy_pixels);
}

void cmd_gl_work(int32_t id, const char* request) {
    if (json_get_int(request, "reset", 0) != 0) gl_work_reset();
    GlWorkReport r{};
    gl_work_report(&r);
    char data[1024];
    ReportText t{};
    report_text_init(t, data, sizeof data);
    report_append(t, "{\"id\":%d,\"ok\":true,\"frames\":%llu", id, (ull)r.frames);
    append_work(t, "last", r.last);
    append_work(t, "total", r.total);
    // The fragment numbers are printed even when counted is false, so a reader should look at that
    // flag before using them.
    report_append(t, ",\"fragments\":{\"counted\":%s,\"frame\":%llu,\"last\":%llu,\"total\":%llu}}",
                  r.fragments_counted ? "true" : "false", (ull)r.fragments_frame, (ull)r.fragments_last,
                  (ull)r.fragments_total);
    reply_append(data);
}

void cmd_fmv_chroma(int32_t id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    // Any nonzero number switches it on: 5 is passed as true. The reply prints the getter's value,
    // not the 5.
    if (on >= 0) fmv_chroma(on != 0);
    reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, get_fmv_chroma(), (ull)fmv_chroma_stats());
}

void cmd_texture_lod(int32_t id, const char* request) {
    const int mode = json_get_int(request, "mode", -1);
    const int aniso = json_get_int(request, "aniso", -1);
    // One call sets both values, so the half missing from the request is filled in from the
    // current setting. A request with mode 2 while aniso is 8 calls texture_lod(2, 8); with
    // neither field present the setter is not called.
    if (mode >= 0 || aniso >= 0)
        texture_lod(mode >= 0 ? mode : get_texture_lod(), aniso >= 0 ? aniso : get_texture_lod_aniso());
    reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, get_texture_lod(), get_texture_lod_aniso());
}

void cmd_accurate_blending(int32_t id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) accurate_blending(on != 0);
    reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d}", id, get_accurate_blending());
}

void cmd_texture_filter(int32_t id, const char* request) {
    const int mode = json_get_int(request, "mode", -1);
    // No upper bound is applied here; the getter's value in the reply tells the client which
    // filter is in effect.
    if (mode >= 0) renderer_set_texture_filter(mode);
    reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, renderer_get_texture_filter());
}

void cmd_bloom(int32_t id, const char* request) {
    BloomDebugInfo info{};
    // A single call passes the settings and collects the statistics. An absent field arrives as
    // -1, and the strength and threshold printed come from info, not from the request.
    bloom_debug(json_get_float(request, "strength"), json_get_float(request, "threshold"), &info);
    reply_printf("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                 "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                 id, double(info.strength), double(info.threshold), (ull)info.bloom_runs, (ull)info.timed_runs,
                 info.mean_us, (ull)info.timed_generated_runs, info.generated_mean_us, (ull)info.reused_passes);
}

void cmd_dithering(int32_t id, const char* request) {
    const int mode = json_get_int(request, "mode", -1);
    if (mode >= 0) dithering(mode);
    reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, get_dithering());
}

void cmd_gl_ws_ablate(int32_t id, const char* request) {
    const int mode = json_get_int(request, "mode", -1);
    if (mode >= 0) set_ws_ablate(uint32_t(mode));
    reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, get_ws_ablate());
}

void cmd_gl_wide_fast(int32_t id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    // Passes the number itself rather than a bool: a 2 arrives as 2 here, while
    // cmd_gl_texwin_batch reduces it to true.
    if (on >= 0) set_wide_fast(on);
    reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d}", id, get_wide_fast());
}

void cmd_gl_texwin_batch(int32_t id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) set_texture_window_batching(on != 0);
    reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d}", id, get_texture_window_batching());
}

void cmd_gl_interp(int32_t id, const char*) {
    // The two queries below fill these through pointers; starting from 0 means a value they leave
    // untouched prints as 0.
    int on = 0, suspended = 0, history = 0;
    double host_hz = 0.0, target_hz = 0.0;
    uint64_t swaps = 0;
    interpolation_diag(&on, &suspended, &history, &host_hz, &target_hz, &swaps);
    int flip_aware = 0, flip_period = 0;
    uint64_t captures = 0, duplicates = 0;
    interpolation_source_diag(&flip_aware, &flip_period, &captures, &duplicates);
    // flip_aware is not printed as a number: nonzero appears as source "flip", zero as "vblank".
    reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                 "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
                 "\"duplicates\":%llu}",
                 id, on, suspended, history, host_hz, target_hz, (ull)swaps, flip_aware ? "flip" : "vblank",
                 unsigned(flip_period), (ull)captures, (ull)duplicates);
}

void cmd_gl_fbo_peek(int32_t id, const char* request) {
    const int x = json_get_int(request, "x", 0);
    const int y = json_get_int(request, "y", 0);
    const int w = clamp_int(json_get_int(request, "w", 8), 1, 128);
    const int h = clamp_int(json_get_int(request, "h", 1), 1, 128);
    // Plain malloc memory owned by this function, at most 128 * 128 * 2 = 32768 bytes. Each exit
    // after this point has to free it, the two error returns included.
    uint16_t* values = static_cast<uint16_t*>(std::malloc(size_t(w) * size_t(h) * 2));
    if (!values) return reply_error(id, "alloc failed");
    if (!fbo_peek(x, y, w, h, values)) {
        std::free(values);
        return reply_error(id, "GL pipeline inactive or rect out of range");
    }
    int32_t drawn = 0, pending[5] = {}, pack[5] = {};
    // Taken after the pixels were read, so the dirty flag and the pending and pack boxes describe
    // the state following the peek, not the one before it.
    diag(&drawn, pending, pack);
    ReplyBuffer b(size_t(w) * size_t(h) * 4 + 256);
    if (!b.ok()) {
        std::free(values);
        return reply_error(id, "alloc failed");
    }
    report_append(b.text,
                  "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,"
                  "%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
                  id, x, y, w, h, drawn, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0], pack[1],
                  pack[2], pack[3], pack[4]);
    hex16_rows(b.text, values, size_t(w) * size_t(h));
    report_append(b.text, "\"}");
    std::free(values);
    b.send();
}

// Reports how the GL copy of VRAM differs from the CPU copy: the total number of mismatches, their
// bounding box and a few samples, each with its position, GL value and CPU value.
void cmd_gl_vram_diff(int32_t id, const char*) {
    uint32_t mismatches = 0;
    int32_t box[4] = {}, xy[16] = {};
    uint16_t values[16] = {};
    // A result of 0 means there was no pipeline to compare; otherwise it is the number of samples
    // plus one. So 1 gives an empty sample list and 4 gives three samples.
    const int r = vram_diff(&mismatches, box, xy, values);
    if (r == 0) return reply_error(id, "GL pipeline inactive");
    int32_t drawn = 0, pending[5] = {}, pack[5] = {};
    // diag fills three outputs at once; just the first is used in this reply.
    diag(&drawn, pending, pack);
    // A sample takes at most 44 characters, so the eight that xy and values can hold need 352 and
    // fit.
    char samples[512];
    ReportText t{};
    report_text_init(t, samples, sizeof samples);
    for (int i = 0; i < r - 1 && i < 8; ++i)
        report_append(t, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", xy[i * 2], xy[i * 2 + 1], values[i * 2],
                      values[i * 2 + 1]);
    reply_printf("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                 "\"samples_xy_fbo_cpu\":[%s]}",
                 id, mismatches, box[0], box[1], box[2], box[3], drawn, samples);
}

// Answers nothing: the connection closes without a byte.
void cmd_synth_recurse(int32_t, const char*) {}
