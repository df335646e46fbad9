/*
 * Serves debug requests for save states, the dirty-break latch, the per-frame history ring and an
 * orderly quit. The history commands first work out which frame numbers the ring still holds, then
 * fetch a record by number, and most also check that the record carries that number before using
 * it. Save and load are only requested here, and the savestate service decides whether to accept
 * them. Snapshot addresses are set by one command, while reads of past RAM search the regions
 * stored with the frame itself. Quitting is put off until the reply has gone out.
 */
#include "diagnostics/commands/debug_cmd_history.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/crash_handlers.h"
#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/commands/debug_frontend.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/frame_history.h"
#include "diagnostics/guest_call_watch.h"
#include "mods/mod_hook_context.h"
#include "runtime/core/exceptions.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/savestate_service.h"

namespace {

// Highest slot accepted, inclusive, so there are twelve slots, 0 to 11.
constexpr int SAVESTATE_MAX_SLOT = 11;
// Bounds the work and the reply of the two range commands. Their fixed buffers are sized from it,
// at 200 * 256 + 256 = 51456 and 200 * 320 + 256 = 64256 characters, and the refusal text also
// names 200, so all of these must change together.
constexpr int MAX_RANGE_FRAMES = 200;

// Yields the bare JSON words, to be printed with %s and without quotes.
const char* flag(bool v) { return v ? "true" : "false"; }

// An unallocated ring counts as empty, so frame_held then refuses every frame and the range
// commands report gaps without touching a slot.
uint64_t history_count() { return frame_history_allocated() ? frame_history_write_count() : 0; }
// Until the ring has filled, the oldest frame is 0. After that it moves up with each write: with
// FRAME_HISTORY_SIZE + 5 frames written, the oldest is 5 and the newest FRAME_HISTORY_SIZE + 4.
// Testing first also keeps the unsigned subtraction from wrapping.
uint64_t history_oldest(uint64_t count) { return count < FRAME_HISTORY_SIZE ? 0 : count - FRAME_HISTORY_SIZE; }
bool frame_held(uint64_t frame) {
    const uint64_t count = history_count();
    return frame >= history_oldest(count) && frame < count;
}

// The record of a held frame that carries its own number; null otherwise.
const FrameHistoryRecord* matching_record(uint64_t frame) {
    if (!frame_held(frame)) return nullptr;
    const FrameHistoryRecord* r = frame_history_slot(frame);
    // Records keep a 32-bit frame number, so the 64-bit one is cut to its low half before the
    // comparison.
    return r && r->frame == uint32_t(frame) ? r : nullptr;
}

// "start" and "end" for the two range commands; false after answering the refusal.
bool frame_window(int32_t id, const char* request, int* start, int* end) {
    *start = json_get_int(request, "start", -1);
    *end = json_get_int(request, "end", -1);
    // Absent fields read as -1, so one test covers both missing and negative values. It also means
    // that the subtraction below can't overflow.
    if (*start < 0 || *end < 0) {
        reply_error(id, "missing start/end");
        return false;
    }
    // Both ends are included, so a difference of 199 is the largest allowed: 100 to 299 is 200
    // frames and passes, 100 to 300 is refused. An end below start passes too, and the callers'
    // loops then run zero times and send an empty array.
    if (*end - *start >= MAX_RANGE_FRAMES) {
        reply_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

// ---- Save states ----

void cmd_savestate(int32_t id, const char* request) {
    const int slot = json_get_int(request, "slot", -1);
    if (slot < 0) return reply_error(id, "missing slot");
    if (slot > SAVESTATE_MAX_SLOT)
        return reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id, slot,
                            SAVESTATE_MAX_SLOT);
    char op[16];
    if (!json_get_field(request, "op", op, sizeof op)) return reply_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    // With save already known to be false, anything other than an exact "load" is refused here, so
    // below this line a false save always means load.
    if (!save && std::strcmp(op, "load") != 0) return reply_error(id, "op must be save|load");
    // A netplay host would forward the request to the session; this build has no transport, so
    // a session never runs and only the guest refusal is reachable through netplay_active.
    if (netplay_active() && !netplay_is_host()) return reply_error(id, "savestate refused (netplay guest; host-only)");
    // A zero result is a refusal by the service. The ok reply confirms only that the request was
    // accepted, not that the state has been written or restored.
    const int queued = save ? savestate_request_save(slot) : savestate_request_load(slot);
    if (!queued)
        return reply_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / "
                               "netplay host)");
    reply_printf("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void cmd_savestate_status(int32_t id, const char*) {
    // The service writes its JSON into the buffer that reply_wrapped supplies, so the status
    // fields are defined there and not in this command.
    reply_wrapped(id, nullptr, 256, [](char* buffer, size_t size) { savestate_status_json(buffer, size); });
}

void cmd_snapshot_status(int32_t id, const char*) {
    // Read once, so that the printed pc and the safe verdict refer to the same address.
    const uint32_t pc = dirty_safe_resume_pc_get();
    reply_printf("{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
                 "\"safe\":%s}",
                 id, flag(mod_hook_active()), uint32_t(host_call_depth_get()), int32_t(safe_point_site_get()), pc,
                 flag(savestate_safe_at(pc)));
}

void cmd_rewind_status(int32_t id, const char*) {
    // No rewind snapshot buffer is kept behind this query: every member reports 0.
    reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}\n", id, "false",
                 "false", "false", 0u);
}

// ---- Dirty-break latch ----

void cmd_dirty_break_range(int32_t id, const char* request) {
    uint32_t lo = 0, hi = 0;
    if (!json_get_hex(request, "lo", &lo)) return reply_error(id, "missing lo");
    if (!json_get_hex(request, "hi", &hi)) return reply_error(id, "missing hi");
    // An empty range, with lo equal to hi, is refused along with a reversed one, and the latch
    // keeps its earlier setting because nothing has been armed yet.
    if (lo >= hi) return reply_error(id, "invalid range");
    dirty_break_arm(lo, hi);
    reply_printf("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_clear(int32_t id, const char*) {
    dirty_break_clear();
    reply_ok(id);
}

void cmd_dirty_break_state(int32_t id, const char*) {
    const DirtyBreakState& d = dirty_break_state();
    // The registers printed are those stored in the latch state, not the CPU's current ones. The
    // paused member is fixed text and does not depend on the state.
    reply_printf("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                 "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                 "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                 id, flag(d.armed), d.low, d.high, (unsigned long long)d.hits, d.target, d.ra, d.a0, d.a1, d.a2, d.a3,
                 d.sp, d.frame);
}

// ---- Frame history ----

void cmd_history(int32_t id, const char*) {
    const uint64_t count = history_count();
    // With nothing recorded, newest is given as 0 instead of wrapping below zero. Oldest and
    // newest are then both 0, exactly as when only frame 0 is held, so a client must look at count
    // to tell the two apart.
    reply_printf("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, (unsigned long long)count,
                 (unsigned long long)history_oldest(count), (unsigned long long)(count ? count - 1 : 0));
}

void cmd_get_frame(int32_t id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    if (frame < 0) return reply_error(id, "missing frame");
    if (!frame_held(uint64_t(frame))) return reply_error(id, "frame not in buffer");
    const FrameHistoryRecord* r = frame_history_slot(uint64_t(frame));
    // Tested here and not through matching_record, so that a frame outside the ring and a slot
    // holding another frame's record get different errors.
    if (!r || r->frame != uint32_t(frame)) return reply_error(id, "frame record mismatch");
    ReplyBuffer out(8192);
    if (!out.ok()) return reply_error(id, "alloc failed");
    // The stored name may fill its array with no terminator. The zeroed copy is one byte longer,
    // so it always ends properly before it is escaped.
    char last_func[sizeof r->last_func + 1] = {};
    std::memcpy(last_func, r->last_func, sizeof r->last_func);
    report_append(out.text,
                  "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
                  "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                  "\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
                  "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                  "\"last_func\":\"%s\",\"gpr\":[",
                  id, r->frame, r->verify, int32_t(r->reserved), r->sr, r->cause, r->epc, r->i_stat, r->i_mask,
                  r->disp_x, r->disp_y, r->disp_w, r->disp_h, unsigned(r->disp_off), unsigned(r->pad),
                  unsigned(r->sio_stat), unsigned(r->sio_ctrl), r->dispatch_count,
                  (unsigned long long)r->total_dispatches, json_escape_cut(last_func, 64).c_str());
    for (int i = 0; i < 32; ++i) report_append(out.text, "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    report_append(out.text, "]}");
    out.send();
}

void cmd_frame_range(int32_t id, const char* request) {
    int start = 0, end = 0;
    if (!frame_window(id, request, &start, &end)) return;
    ReplyBuffer out(51456);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"frames\":[", id);
    // Each requested frame gets an element, with a frame that is not held marked as unavailable,
    // so element i always describes frame start + i.
    for (int f = start; f <= end; ++f) {
        const char* sep = f > start ? "," : "";
        const FrameHistoryRecord* r = matching_record(uint64_t(f));
        if (!r) report_append(out.text, "%s{\"frame\":%d,\"available\":false}", sep, f);
        else
            report_append(out.text, "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                          sep, r->frame, r->verify, r->sr, r->i_stat, unsigned(r->pad));
    }
    report_append(out.text, "]}");
    out.send();
}

void cmd_frame_timeseries(int32_t id, const char* request) {
    int start = 0, end = 0;
    if (!frame_window(id, request, &start, &end)) return;
    ReplyBuffer out(64256);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"ts\":[", id);
    for (int f = start; f <= end; ++f) {
        const char* sep = f > start ? "," : "";
        const FrameHistoryRecord* r = matching_record(uint64_t(f));
        // A gap is a bare null here, which keeps the series aligned with the requested frames at
        // little cost in space.
        if (!r) report_append(out.text, "%snull", sep);
        else
            report_append(out.text,
                          "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                          "\"dc\":%u}",
                          sep, r->frame, r->verify, r->sr, r->i_stat, r->i_mask, unsigned(r->pad), r->dispatch_count);
    }
    report_append(out.text, "]}");
    out.send();
}

void cmd_first_failure(int32_t id, const char*) {
    const uint64_t count = history_count();
    // Goes from the oldest held frame upwards, so the result is the earliest failure still in the
    // ring; one that has been overwritten can't be found. A verify value of 0 marks a failure, and
    // slots whose record carries another number are skipped.
    for (uint64_t f = history_oldest(count); f < count; ++f) {
        const FrameHistoryRecord* r = frame_history_slot(f);
        if (r && r->frame == uint32_t(f) && r->verify == 0)
            return reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                int32_t(r->reserved));
    }
    // Finding no failure is still an ok reply, so clients have to test for frame -1.
    reply_printf("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void cmd_read_frame_ram(int32_t id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    if (frame < 0) return reply_error(id, "missing frame");
    if (!frame_history_allocated()) return reply_error(id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return reply_error(id, "missing addr");
    if (!frame_held(uint64_t(frame))) return reply_error(id, "frame not in buffer");
    // A region is 128 bytes long, so a longer read could never fit, and the cap also bounds the
    // hex buffer below.
    const int len = clamp_int(json_get_int(request, "len", 1), 1, 128);
    const FrameHistoryRecord* r = frame_history_slot(uint64_t(frame));
    for (int i = 0; i < 4; ++i) {
        // The base comes from the frame's own record, so the search uses the regions captured with
        // that frame even if cmd_set_snapshot has changed them since.
        const uint32_t base = r->snapshot_addr[i];
        // The whole read must lie in one region. For base 0x1000, address 0x1070 with length 16
        // ends exactly at 0x1080 and is accepted, while length 17 is not. The sums are 64-bit so
        // that an address near the top of the range can't wrap: 0xFFFFFFF0 plus 32 stays
        // 0x100000010 and doesn't become 0x10. A zero base marks an unused slot.
        if (base == 0 || addr < base || uint64_t(addr) + uint32_t(len) > uint64_t(base) + 128) continue;
        // Two digits for each of at most 128 bytes, plus the terminator. Each snprintf writes its
        // own terminator, which the next pair overwrites.
        char hex[257] = {};
        for (int k = 0; k < len; ++k) std::snprintf(hex + 2 * k, 3, "%02x", r->snapshots[i][addr - base + uint32_t(k)]);
        return reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id,
                            frame, addr, len, hex);
    }
    reply_error(id, "address not in any snapshot region for this frame");
}

void cmd_set_snapshot(int32_t id, const char* request) {
    const int slot = json_get_int(request, "slot", -1);
    if (slot < 0 || slot > 3) return reply_error(id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return reply_error(id, "missing addr");
    // Address 0 turns the slot off, and it must be sent explicitly, since leaving addr out is an
    // error. The same convention gives the active flag in cmd_get_snapshots and the skip in
    // cmd_read_frame_ram.
    frame_snapshot_set(slot, addr, addr != 0);
    reply_printf("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void cmd_get_snapshots(int32_t id, const char*) {
    char items[4][96];
    for (int i = 0; i < 4; ++i) {
        const uint32_t addr = frame_snapshot_address(i);
        std::snprintf(items[i], sizeof items[i], "{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%s}", i, addr,
                      flag(addr != 0));
    }
    reply_printf("{\"id\":%d,\"ok\":true,\"snapshots\":[%s,%s,%s,%s]}", id, items[0], items[1], items[2], items[3]);
}

// ---- Quit ----

namespace {
// A plain function so that it can be handed to debug_server_after_reply as a callback. Calling it
// directly from cmd_quit would begin the shutdown before the reply was out.
void quit_after_reply() { debug_frontend().quit(); }
}  // namespace

void cmd_quit(int32_t id, const char*) {
    // The origin first, so that whatever the shutdown meets the report names the debug client;
    // the front end's orderly shutdown (cards and settings written, server stopped, status 0)
    // runs only once the ok line has reached the client.
    set_exit_origin("tcp_quit");
    reply_ok(id);
    debug_server_after_reply(quit_after_reply);
}
