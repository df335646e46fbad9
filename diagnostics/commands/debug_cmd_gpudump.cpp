/*
 * Answers debug requests about recorded GPU activity and the GTE by formatting JSON replies that
 * carry the request id. The handlers keep no state of their own: they read counters and histories
 * through the gpu_ and gte_ calls, or registers from the registered CPU context. Replies whose
 * length varies are mostly built in a ReplyBuffer allocated up front, and a failed allocation is
 * answered with a short error instead. The four GTE ring and statistics commands share gte_dump,
 * which separates filling the entries from wrapping them. Quad capture takes two requests, one
 * that arms it and a later one that collects the result.
 */
#include "diagnostics/commands/debug_cmd_gpudump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/diag_context.h"
#include "runtime/core/cpu_context.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_rtps.h"

namespace {

// Size of one binary entry in the buffer handed to gpu_frame_dump. It must match what that
// function writes, because the buffer is sized from it and the call receives no length.
constexpr size_t FRAME_DUMP_ENTRY_BYTES = 104;

// The GTE dumps: an entries text the formatter fills, then the reply around it. fill returns
// the entries written; head and tail are the reply around "entries":[...].
template <typename Fill, typename Print>
void gte_dump(int32_t id, size_t entries_size, size_t reply_extra, Fill fill, Print print) {
    // The entries get a buffer of their own because the reply prints the emitted count ahead of
    // them, and that count is known only after fill has run.
    std::vector<char> entries;
    // The reply must hold the whole entries text plus its own head and tail. With count 64 in
    // cmd_gte_ring_dump, entries_size is 64 * 720 + 256 = 46336 and the reply buffer is 46336 +
    // 384 = 46720.
    ReplyBuffer out(entries_size + reply_extra);
    try {
        entries.assign(entries_size, '\0');
    } catch (const std::bad_alloc&) {
        return reply_error(id, "oom");
    }
    if (!out.ok()) return reply_error(id, "oom");
    const int emitted = fill(entries.data(), entries.size());
    // Forces a terminator even if the formatter used the whole buffer, since print reads the
    // entries as a %s string. The index is valid because every caller adds 256 to its size, so the
    // vector is never empty.
    entries[entries.size() - 1] = '\0';
    print(out.text, emitted, entries.data());
    out.send();
}

// "newest": on unless the field is a number equal to 0.
int newest_field(const char* request) { return json_get_int(request, "newest", 1) != 0 ? 1 : 0; }

}  // namespace

void cmd_gpu_opcodes(int32_t id, const char*) {
    ReplyBuffer out(4096);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    // The comma depends on what has been printed, not on op: opcodes with a zero count are
    // skipped, so the first one printed may be any of the 256.
    bool first = true;
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t n = gpu_opcode_count(op);
        if (!n) continue;
        report_append(out.text, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    report_append(out.text, "}}");
    reply_printf("%s", out.data);
}

void cmd_gpu_ring_stats(int32_t id, const char*) {
    // Zeroed first so that the reply has defined numbers even if the range call leaves them
    // untouched.
    uint32_t oldest = 0, newest = 0;
    gpu_ring_frame_range(&oldest, &newest);
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                 "\"newest_frame\":%u}",
                 id, (unsigned long long)gpu_ring_total(), gpu_ring_capacity(), gpu_ring_max_words(), oldest, newest);
}

void cmd_gpu_frame_dump(int32_t id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    // The default of -1 makes an absent frame and a negative one take the same refusal.
    if (frame < 0) return reply_error(id, "missing frame");
    // The clamp bounds both allocations below. The default of 8192 entries asks for 8192 * 104 =
    // 851968 bytes of records and 8192 * 400 + 256 = 3277056 characters of reply.
    const int count = clamp_int(json_get_int(request, "count", 8192), 1, 65536);
    std::vector<uint8_t> entries;
    try {
        entries.assign(size_t(count) * FRAME_DUMP_ENTRY_BYTES, 0);
    } catch (const std::bad_alloc&) {
        return reply_error(id, "alloc failed");
    }
    // No packet ring is kept: the dump delivers no entries.
    const int delivered = gpu_frame_dump(uint32_t(frame), uint32_t(frame), entries.data());
    ReplyBuffer out(size_t(count) * 400 + 256);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[", id,
                  uint32_t(frame), delivered, gpu_ring_max_words());
    report_append(out.text, "]}");
    out.send();
}

void cmd_a0_history(int32_t id, const char*) {
    ReplyBuffer out(65536);
    if (!out.ok()) return reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    const int32_t count = gpu_a0_history_count();
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    // Stops while 500 characters of the 65536 are still free, so that another entry is not begun
    // near the end of the buffer. The count field was already printed from the full history, so a
    // client must take the number of uploads from the array, which can be shorter.
    for (int32_t i = 0; i < count && out.text.length < 65036; ++i) {
        // Everything is reset for each entry, so a value that a getter does not fill in prints as
        // 0 and not as the previous upload's.
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t fw0 = 0, fw1 = 0, func = 0, sp = 0, ra = 0, s1 = 0, extra[4] = {};
        int32_t words = 0;
        uint8_t stack_block[40] = {};
        gpu_a0_history_get(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_a0_history_regs(i, &func, &sp, &ra, &s1, stack_block);
        // The four extra words are printed as s2, a0, a1 and frame, in that order; the first three
        // in hexadecimal and the frame in decimal.
        gpu_a0_history_extra(i, extra);
        report_append(out.text,
                      "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
                      "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                      "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                      i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, extra[0], extra[1], extra[2],
                      extra[3]);
        // The 40-byte stack block is shown as ten 32-bit words. Copying each with memcpy avoids
        // reading a byte array through a uint32_t pointer, which could break alignment and
        // aliasing rules.
        for (int k = 0; k < 10; ++k) {
            uint32_t word = 0;
            std::memcpy(&word, stack_block + 4 * k, 4);
            report_append(out.text, "%s\"0x%08X\"", k ? "," : "", word);
        }
        report_append(out.text, "]}");
    }
    report_append(out.text, "]}");
    reply_printf("%s", out.data);
}

void cmd_c0_history(int32_t id, const char*) {
    ReplyBuffer out(65536);
    if (!out.ok()) return reply_error(id, "alloc failed");
    const int32_t count = gpu_c0_history_count();
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count,
                  (unsigned long long)gpu_c0_history_total());
    // Same early stop as in cmd_a0_history, with 300 characters held back because these entries
    // have no stack words. Here too count can exceed the number of reads listed.
    for (int32_t i = 0; i < count && out.text.length < 65236; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0;
        int32_t reads = 0;
        gpu_c0_history_get(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        report_append(out.text,
                      "%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                      "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                      i ? "," : "", i, gpu_c0_history_frame(i), x, y, w, h, func, sp, s1, fw0, fw1, reads);
    }
    report_append(out.text, "]}");
    reply_printf("%s", out.data);
}

// Only arms the capture and returns at once. The quads are collected by a later cmd_get_quads, so
// the ok reply does not mean that any have been captured yet.
void cmd_capture_quads(int32_t id, const char*) {
    gpu_quad_capture_arm();
    reply_ok(id);
}

void cmd_get_quads(int32_t id, const char*) {
    // The array has the full capture capacity because gpu_quad_capture_take receives only a
    // pointer and no length.
    GpuCapturedQuad quads[GPU_QUAD_CAPTURE_MAX] = {};
    const int32_t count = gpu_quad_capture_take(quads);
    ReplyBuffer out(8192);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    // Three limits apply: the number taken, the array size, so that a larger count can't index
    // past quads, and 256 characters of reserve in the 8192-character reply.
    for (int32_t i = 0; i < count && i < GPU_QUAD_CAPTURE_MAX && out.text.length < 7936; ++i) {
        const GpuCapturedQuad& q = quads[i];
        // Colours are masked to their low 24 bits so that %06X prints exactly six digits:
        // 0x2C8040FF comes out as 0x8040FF.
        report_append(out.text,
                      "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                      i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.color[0] & 0xFFFFFF,
                      q.color[1] & 0xFFFFFF, q.color[2] & 0xFFFFFF, q.color[3] & 0xFFFFFF);
    }
    report_append(out.text, "]}");
    reply_printf("%s", out.data);
}

// ---- GTE ----

void cmd_gte_state(int32_t id, const char*) {
    const CpuContext* cpu = diag_registered_cpu();
    if (!cpu) return reply_error(id, "no cpu");
    // A growing string is used here, so no reply size has to be estimated for the 64 registers.
    std::string text = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"gte_exec\":" +
                       std::to_string((unsigned long long)gte_state_stub()) + ",\"gte_ctrl\":[";
    // The longest piece is a comma, two quotes and ten characters of hexadecimal, 13 in all, which
    // fits with its terminator.
    char word[16];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(word, sizeof word, "%s\"0x%08X\"", i ? "," : "", cpu->gte_ctrl[i]);
        text += word;
    }
    text += "],\"gte_data\":[";
    for (int i = 0; i < 32; ++i) {
        std::snprintf(word, sizeof word, "%s\"0x%08X\"", i ? "," : "", cpu->gte_data[i]);
        text += word;
    }
    reply_printf("%s]}", text.c_str());
}

void cmd_gte_ring_dump(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 64), 1, 4096);
    const int newest = newest_field(request), frame = json_get_int(request, "frame", -1);
    // A negative offset is raised to 0 instead of being refused.
    const int offset = std::max(0, json_get_int(request, "offset", 0));
    const int render_field = json_get_int(request, "render", -1);
    // Any value but 0 or 1 becomes -1, the same as an absent field, so the formatter has just
    // three cases to tell apart.
    const int render = render_field == 0 || render_field == 1 ? render_field : -1;
    gte_dump(
        id, size_t(count) * 720 + 256, 384,
        [&](char* b, size_t n) { return gte_ring_format_stub(b, n, count, newest, frame, offset, render); },
        [&](ReportText& t, int emitted, const char* entries) {
            report_append(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                          (unsigned long long)gte_ring_total_stub(), emitted, entries);
        });
}

void cmd_gte_intpl_dump(int32_t id, const char* request) {
    // The limits differ between the GTE dumps, as do the characters budgeted per entry: 420 here
    // against 720 for the operation and latch rings. A formatter that prints more per entry needs
    // its factor raised with it.
    const int count = clamp_int(json_get_int(request, "count", 64), 1, 512);
    const int newest = newest_field(request), frame = json_get_int(request, "frame", -1);
    const int offset = std::max(0, json_get_int(request, "offset", 0));
    gte_dump(
        id, size_t(count) * 420 + 256, 512,
        [&](char* b, size_t n) { return gte_intpl_format_stub(b, n, count, newest, frame, offset); },
        [&](ReportText& t, int emitted, const char* entries) {
            // The offset is echoed after being raised to 0 where needed, so a client paging
            // through the ring sees the position really used.
            report_append(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                          (unsigned long long)gte_intpl_total_stub(), emitted, offset, entries);
        });
}

void cmd_gte_frame_stats(int32_t id, const char* request) {
    // Here the request counts frames, not ring entries, and the reply names its array "frames"
    // accordingly.
    const int frames = clamp_int(json_get_int(request, "frames", 120), 1, 512);
    gte_dump(
        id, size_t(frames) * 96 + 256, 384, [&](char* b, size_t n) { return gte_frame_stats_stub(b, n, frames); },
        [&](ReportText& t, int emitted, const char* entries) {
            report_append(t, "{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, entries);
        });
}

void cmd_gte_latch_dump(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 64), 1, 256);
    gte_dump(
        id, size_t(count) * 720 + 256, 384, [&](char* b, size_t n) { return gte_latch_format_stub(b, n, count); },
        [&](ReportText& t, int emitted, const char* entries) {
            report_append(t, "{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                          (unsigned long long)gte_latch_total_stub(), emitted, entries);
        });
}
