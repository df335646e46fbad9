/*
 * Samples the emulator's counters every 100 ms from a detached thread, decides from about two
 * seconds of samples whether the guest is stuck, and writes JSON reports. Each tick reads the
 * counters once, stores a reduced sample in a ring, classifies the newest sample against an older
 * one, and lets a small event policy decide whether a full dump is due. The heartbeat file is
 * rewritten at the end of the tick, so it already shows the outcome of that dump. freeze_dump
 * takes the same path for a fatal stop, but skips the classification and the policy. The reports
 * are built in static buffers, each claimed through a busy flag.
 */
#include "diagnostics/freeze_watchdog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "diagnostics/server/debug_poll.h"
#include "diagnostics/diag_context.h"
#include "diagnostics/frame_history.h"
#include "runtime/trace/fatal.h"
#include "runtime/trace/report_text.h"
#include "platform/crash_signals.h"
#include "platform/thread_sample.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/fault_reports.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/timers.h"

namespace {

using ull = unsigned long long;

// At one sample per 100 ms this holds a little over six seconds.
constexpr uint32_t RING = 64;
constexpr uint32_t WINDOW = 20;          // samples compared: the newest and the one 19 ticks older
// Ticks without trouble, in a row, before an event counts as over: about two seconds.
constexpr uint32_t QUIET_TO_CLOSE = 20;
constexpr size_t HEARTBEAT_BYTES = 64 * 1024;
// Room for the 3,600 frame-history records (about 300 bytes each) and everything else.
constexpr size_t DUMP_BYTES = 2 * 1024 * 1024;
constexpr uint64_t DUMP_FRAMES = 3600;
constexpr size_t CPU_BLOCK_BYTES = 6144;
const char* const HEARTBEAT_FILE = "psx_freeze_heartbeat.json";

// The part of Counters kept for each tick: what classify compares, plus values that show in the
// reports how the guest moved before it stopped.
struct HeartbeatSample {
    uint64_t frame, cycle, exc_re, dirty_insns;
    uint32_t cur_fn, store_pc, i_stat;
    uint16_t sio_stat, sio_ctrl;
    uint8_t in_exc, mc_max;
    int64_t wall;
    uint64_t tcp_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired;
};

// Everything a heartbeat or a dump prints, read at one moment.
struct Counters {
    int64_t wall;
    uint64_t frame, cycle;
    uint32_t cur_fn, store_pc;
    uint64_t total_checks;
    uint32_t dispatch_count, in_exc;
    uint64_t cooldown, exc_entries, exc_re;
    uint32_t sio_irq_pending;
    int32_t sio_irq_countdown;
    uint16_t sio_stat, sio_ctrl;
    int sio_card_active;
    uint32_t i_stat, i_mask;
    int32_t mc_max;
    uint64_t tx_writes;
    uint64_t dirty_blocks, dirty_insns, pump_gap, pump_count;
    uint16_t t1_count, t1_target;
    uint32_t t1_mode;
    uint64_t t1_irq;
    uint64_t tcp_ms;
};

// Decides how many dumps a run may write. An event opens on the first bad tick and stays active
// until enough quiet ticks pass. The two-element arrays are indexed by kind_class, so hard freezes
// and all other kinds have separate allowances.
struct Policy {
    uint32_t written, failed, suppressed, quiet, current_kind, pending_kind;
    uint32_t class_failures[2];
    bool class_done[2];
    bool active;
};

HeartbeatSample ring[RING];
uint32_t write_index = 0;
uint32_t sample_count = 0;
Policy policy{};
std::atomic<int> modal{0};
char label[32] = "psx-runtime";
PlatformThreadHandle main_thread = 0;
bool main_thread_known = false;
// Atomic because the flag and the counters below may be touched by the watchdog thread and by the
// threads that start it or report a fatal stop.
std::atomic<bool> started{false};
std::atomic<bool> fatal_dump_done{false};
// Part of the dump's file name; it keeps two dumps made within the same second apart.
std::atomic<uint32_t> dump_sequence{0};
std::atomic<bool> dump_busy{false};
std::atomic<bool> heartbeat_busy{false};
char heartbeat_buffer[HEARTBEAT_BYTES];
char dump_buffer[DUMP_BYTES];
char cpu_block[CPU_BLOCK_BYTES];

// Taken once per tick and handed on, so the ring sample, the dump and the heartbeat print the same
// values for these fields although the guest may keep running in between.
Counters read_counters() {
    Counters c{};
    c.wall = int64_t(std::time(nullptr));
    c.frame = cur_frame;
    c.cycle = psx_cycle_count;
    c.cur_fn = current_func;
    c.store_pc = last_store_pc;
    exception_stats(&c.total_checks, &c.dispatch_count, &c.in_exc, &c.cooldown, &c.exc_entries, &c.exc_re);
    sio_get_diag(&c.sio_irq_pending, &c.sio_irq_countdown, &c.sio_stat, &c.sio_ctrl, &c.sio_card_active);
    c.i_stat = i_stat;
    c.i_mask = i_mask;
    c.mc_max = sio_mc_max_state();
    c.tx_writes = sio_tx_writes();
    c.dirty_blocks = dirty_counters.dirty_ram_blocks;
    c.dirty_insns = dirty_counters.dirty_ram_insns;
    c.pump_gap = dirty_counters.dirty_pump_max_gap_insns;
    c.pump_count = dirty_counters.dirty_pump_count;
    timers_channel_info(1, &c.t1_count, &c.t1_target, &c.t1_mode, &c.t1_irq);
    c.tcp_ms = debug_send_ms_total();
    return c;
}

// in_exc and mc_max are narrowed to 8 bits: an mc_max of -1 shows as 255 in the ring, while the
// report's own mc_max_state prints -1.
HeartbeatSample to_sample(const Counters& c) {
    HeartbeatSample s{};
    s.frame = c.frame;
    s.cycle = c.cycle;
    s.exc_re = c.exc_re;
    s.dirty_insns = c.dirty_insns;
    s.cur_fn = c.cur_fn;
    s.store_pc = c.store_pc;
    s.i_stat = c.i_stat;
    s.sio_stat = c.sio_stat;
    s.sio_ctrl = c.sio_ctrl;
    s.in_exc = uint8_t(c.in_exc);
    s.mc_max = uint8_t(c.mc_max);
    s.wall = c.wall;
    s.tcp_ms = c.tcp_ms;
    s.t1_count = c.t1_count;
    s.t1_irq_fired = c.t1_irq;
    return s;
}

// write_index is the next slot to fill, so the newest sample is one behind it. RING is added first
// to keep the unsigned sum from dropping below zero: with write_index 0 and ticks_ago 0 the result
// is slot 63. ticks_ago must stay below RING.
const HeartbeatSample& sample_back(uint32_t ticks_ago) { return ring[(write_index + RING - 1 - ticks_ago) % RING]; }

// Needs WINDOW samples in the ring; the tick checks that before calling. The order of the tests
// matters: a stopped frame counter outranks everything, then the exception storm, then slow
// frames, and only a guest with a healthy frame rate is examined for spinning.
uint32_t classify() {
    const HeartbeatSample& n = sample_back(0);
    const HeartbeatSample& o = sample_back(WINDOW - 1);
    const bool progress = n.cur_fn != o.cur_fn || n.store_pc != o.store_pc || n.dirty_insns != o.dirty_insns;
    // Also catches a counter that went backwards, and guarantees that frames below is at least 1,
    // which the division relies on.
    if (n.frame <= o.frame) return WEDGE_HARD_FREEZE;
    const uint64_t frames = n.frame - o.frame;
    // A count lower than the old one gives 0 instead of a huge unsigned difference.
    const uint64_t storm = n.exc_re > o.exc_re ? n.exc_re - o.exc_re : 0;
    // Integer division, so the average must reach 20,001 per frame: over 10 frames, 200,009 blocks
    // are still accepted and 200,010 make a storm.
    if (storm / frames > 20000) return WEDGE_REENTRY_STORM;
    // Fewer than 10 frames in about 1.9 seconds is slow even when the code makes progress. With 10
    // or more, a change in any of the three progress values clears the guest.
    if (progress || frames < 10) return frames < 10 ? WEDGE_SLOW_FRAMES : WEDGE_NONE;
    // The window is one frame longer than the span compared. Decoding a movie can leave all three
    // progress values unchanged while frames go by, and that must not count as a spin.
    if (mdec_active_within(uint32_t(frames + 1))) return WEDGE_NONE;   // a movie is playing
    return WEDGE_SPIN_FREEZE;
}

uint32_t kind_class(uint32_t kind) { return kind == WEDGE_HARD_FREEZE ? 0 : 1; }

// Whether a dump of this tick's kind is due.
bool event_admit(uint32_t kind) {
    if (kind == WEDGE_NONE) {
        // Quiet ticks count only while an event is open, and any bad tick sets them back to 0, so
        // a guest that stutters on and off stays within one event and does not earn a new dump
        // each time.
        if (policy.active && ++policy.quiet >= QUIET_TO_CLOSE) {
            policy.quiet = 0;
            policy.current_kind = 0;
            policy.active = false;
        }
        return false;
    }
    policy.quiet = 0;
    if (!policy.active) {
        policy.active = true;
        policy.pending_kind = kind;
        // The event still opens when its class is used up, so it is counted as suppressed once and
        // not again on every following tick.
        if (policy.class_done[kind_class(kind)]) {
            policy.suppressed += 1;
            return false;
        }
        return true;
    }
    // An open event that worsens into a hard freeze may dump once more, from the other allowance.
    // Setting pending_kind makes this happen once per event; a hard freeze that eases into a
    // milder kind gets no second dump.
    if (kind == WEDGE_HARD_FREEZE && policy.pending_kind != WEDGE_HARD_FREEZE) {
        policy.pending_kind = WEDGE_HARD_FREEZE;
        if (policy.class_done[0]) {
            policy.suppressed += 1;
            return false;
        }
        return true;
    }
    return false;
}

// A success uses up the class for the rest of the run. A failure closes the event instead, so the
// next bad tick opens a new one and tries again. After the third failure the class is done as
// well, and the tick after that only adds to the suppressed count.
void event_settle(uint32_t kind, bool ok) {
    const uint32_t cls = kind_class(kind);
    if (ok) {
        policy.class_done[cls] = true;
        policy.written += 1;
        return;
    }
    policy.failed += 1;
    if (++policy.class_failures[cls] >= 3) policy.class_done[cls] = true;
    policy.quiet = 0;
    policy.current_kind = 0;
    policy.active = false;
}

// Oldest sample first. The last line gets no comma, since JSON does not allow a trailing one; with
// no samples nothing is written and the list stays empty.
void ring_lines(ReportText& t) {
    const uint32_t n = sample_count;
    for (uint32_t i = 0; i < n; ++i) {
        const HeartbeatSample& s = sample_back(n - 1 - i);
        report_append(t,
                      "    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,"
                      "\"cur_fn\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\","
                      "\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,"
                      "\"tcp_ms\":%llu}%s\n",
                      (long long)s.wall, ull(s.frame), ull(s.cycle), ull(s.exc_re), ull(s.dirty_insns), s.cur_fn,
                      s.store_pc, s.i_stat, s.sio_stat, s.sio_ctrl, unsigned(s.in_exc), unsigned(s.mc_max),
                      unsigned(s.t1_count), ull(s.t1_irq_fired), ull(s.tcp_ms), i + 1 < n ? "," : "");
    }
}

// The keys the heartbeat and the dump open with, up to "in_exception".
void head_open(ReportText& t, const Counters& c) {
    report_append(t,
                  "{\n  \"backend\": \"%s\",\n  \"wall_clock_epoch\": %lld,\n  \"frame_count\": %llu,\n"
                  "  \"psx_cycle_count\": %llu,\n  \"current_func\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\",\n"
                  "  \"total_checks\": %llu,\n  \"dispatch_count\": %u,\n  \"in_exception\": %u,\n",
                  label, (long long)c.wall, ull(c.frame), ull(c.cycle), c.cur_fn, c.store_pc, ull(c.total_checks),
                  c.dispatch_count, c.in_exc);
}

void write_heartbeat(const Counters& c) {
    // If another thread is already writing the heartbeat, this call gives up at once. Waiting
    // could hang the caller, and the next tick writes a fresh file anyway.
    if (heartbeat_busy.exchange(true)) return;
    ReportText t;
    report_text_init(t, heartbeat_buffer, HEARTBEAT_BYTES);
    uint32_t top_ra = 0, top_pc = 0, top_sp = 0, top_gsp = 0, unique = 0;
    uint64_t top_count = 0;
    bail_top(&top_ra, &top_pc, &top_sp, &top_gsp, &top_count, &unique);
    const BailFirstSighting& bf = bail_first_sighting();
    const RaTrapLatch& rt = ra_tw_latch_get();
    head_open(t, c);
    report_append(t,
                  "  \"post_exception_cooldown\": %llu,\n  \"exception_entries\": %llu,\n"
                  "  \"exception_reentry_blocks\": %llu,\n",
                  ull(c.cooldown), ull(c.exc_entries), ull(c.exc_re));
    report_append(t,
                  "  \"sio_irq_pending\": %u,\n  \"sio_irq_countdown\": %d,\n  \"sio_stat\": \"0x%04X\",\n"
                  "  \"sio_ctrl\": \"0x%04X\",\n  \"sio_card_active\": %d,\n  \"i_stat\": \"0x%08X\",\n"
                  "  \"i_mask\": \"0x%08X\",\n  \"mc_max_state\": %d,\n  \"tx_writes\": %llu,\n",
                  c.sio_irq_pending, c.sio_irq_countdown, c.sio_stat, c.sio_ctrl, c.sio_card_active, c.i_stat, c.i_mask,
                  c.mc_max, ull(c.tx_writes));
    // The clock source is bits 8 and 9 of the timer mode and the interrupt-on-target flag is bit
    // 4: a mode of 0x0110 prints 1 for both.
    report_append(t,
                  "  \"dirty_ram_blocks\": %llu,\n  \"dirty_ram_insns\": %llu,\n  \"dirty_pump_max_gap_insns\": %llu,\n"
                  "  \"dirty_pump_count\": %llu,\n  \"t1_count\": %u,\n  \"t1_target\": %u,\n  \"t1_mode\": \"0x%04X\",\n"
                  "  \"t1_clock_src\": %u,\n  \"t1_irq_on_target\": %u,\n  \"t1_irq_fired\": %llu,\n",
                  ull(c.dirty_blocks), ull(c.dirty_insns), ull(c.pump_gap), ull(c.pump_count), unsigned(c.t1_count),
                  unsigned(c.t1_target), c.t1_mode, (c.t1_mode >> 8) & 3, (c.t1_mode >> 4) & 1, ull(c.t1_irq));
    report_append(t,
                  "  \"bail_top_site_ra\": \"0x%08X\",\n  \"bail_top_wild_pc\": \"0x%08X\",\n"
                  "  \"bail_top_site_sp\": \"0x%08X\",\n  \"bail_top_guest_sp\": \"0x%08X\",\n  \"bail_top_count\": %llu,\n"
                  "  \"bail_unique_keys\": %u,\n  \"bail_first_site_ra\": \"0x%08X\",\n  \"bail_first_wild_pc\": \"0x%08X\",\n"
                  "  \"bail_first_frame\": %u,\n  \"bail_first_in_exc\": %u,\n",
                  top_ra, top_pc, top_sp, top_gsp, ull(top_count), unique, bf.site_ra, bf.wild_pc, bf.frame, bf.in_exc);
    report_append(t,
                  "  \"ra_tw_latched\": %u,\n  \"ra_tw_site\": %u,\n  \"ra_tw_pc\": \"0x%08X\",\n"
                  "  \"ra_tw_prev_ra\": \"0x%08X\",\n  \"ra_tw_frame\": %u,\n  \"ra_tw_in_exc\": %u,\n"
                  "  \"ra_tw_sp\": \"0x%08X\",\n",
                  rt.latched ? 1u : 0u, rt.site, rt.pc, rt.prev_ra, rt.frame, rt.in_exc, rt.sp);
    report_append(t,
                  "  \"vblank_raise_count\": %llu,\n  \"vblank_deliver_count\": %llu,\n  \"vblank_ack_count\": %llu,\n"
                  "  \"irq_deliver_count\": %llu,\n  \"tcp_send_stall_ms\": %llu,\n  \"tcp_clients_dropped\": %llu,\n",
                  ull(vblank_cycle_paced_raise()), ull(irq_counters.delivered), ull(vblank_ack_count),
                  ull(irq_counters.irq_deliveries), ull(c.tcp_ms), ull(debug_clients_dropped()));
    // The limit of 2 follows from the policy: two classes, each finished after one written dump.
    report_append(t,
                  "  \"bail_first\": %llu,\n  \"bail_resolved\": %llu,\n  \"bail_flattened\": %llu,\n"
                  "  \"bail_anomaly\": 0,\n  \"automatic_freeze_dumps\": %u,\n  \"failed_freeze_dumps\": %u,\n"
                  "  \"suppressed_freeze_events\": %u,\n  \"automatic_freeze_dump_limit\": 2,\n",
                  ull(bail_first), ull(bail_resolved), ull(bail_flattened), policy.written, policy.failed,
                  policy.suppressed);
    const char* fatal = fatal_reason();
    if (fatal == nullptr) {
        report_append(t, "  \"fatal\": null");
    } else {
        char text[400];
        json_escape(text, sizeof text, fatal, 382, ControlChars::Space);
        report_append(t, "  \"fatal\": \"%s\"", text);
    }
    report_append(t, ",\n  \"ring\":[\n");
    ring_lines(t);
    report_append(t, "  ],\n");
    if (cpu_state_json(cpu_block, sizeof cpu_block) > 0) report_append(t, "%s", cpu_block);
    report_append(t, "\n}\n");
    // The same name every time, so the file shows the latest state only; dumps get names of their
    // own.
    platform_replace_file_raw(HEARTBEAT_FILE, t.data, t.length);
    heartbeat_busy.store(false);
}

// One JSON list of the main thread's frames; "[]" when it cannot be sampled.
void stack_sample(ReportText& t) {
    uintptr_t frames[128];
    const int n = main_thread_known ? platform_thread_sample(main_thread, frames, 128) : -1;
    if (n <= 0) {
        report_append(t, "[]");
        return;
    }
    report_append(t, "[");
    for (int i = 0; i < n; ++i) {
        report_append(t, "%s{\"depth\":%u,\"addr\":\"0x%016llX\"", i ? "," : "", unsigned(i), ull(frames[i]));
        PlatformSymbol sym;
        if (platform_symbolize(frames[i], &sym)) {
            if (sym.has_symbol) {
                char name[512];
                size_t k = 0;
                // Stops at 510 characters to leave room for the terminator. Quotes, backslashes
                // and control characters become underscores, which keeps the JSON valid without
                // escapes that would lengthen the name.
                for (const char* p = sym.name; *p && k < 510; ++p, ++k) {
                    const unsigned char ch = static_cast<unsigned char>(*p);
                    name[k] = (ch < 32 || ch == '"' || ch == '\\') ? '_' : char(ch);
                }
                name[k] = '\0';
                report_append(t, ",\"symbol\":\"%s\",\"displacement\":%llu", name, ull(sym.displacement));
            }
            if (sym.has_module) {
                char module[540];
                json_escape(module, sizeof module, sym.module, 518, ControlChars::Drop);
                // The offset from the module base stays the same when the system loads the module
                // elsewhere: frame 0x140001234 in a module at 0x140000000 gives 0x1234.
                report_append(t, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", module, ull(frames[i] - sym.module_base));
            }
        }
        report_append(t, "}");
    }
    report_append(t, "]");
}

// The last (up to) 3,600 frames the history holds, oldest first; "[]" when it is off or empty.
// The emulation thread keeps writing while this reads: a slot overwritten meanwhile names
// another frame and is skipped.
void frame_history_lines(ReportText& t) {
    // The write count is an exclusive end: at 10,000 the loop covers frames 6,400 to 9,999.
    const uint64_t end = frame_history_allocated() ? frame_history_write_count() : 0;
    const uint64_t begin = end > DUMP_FRAMES ? end - DUMP_FRAMES : 0;
    report_append(t, "[");
    bool first = true;
    for (uint64_t f = begin; f < end; ++f) {
        const FrameHistoryRecord* r = frame_history_get(f);
        if (!r) continue;
        // One byte longer than last_func and zero-filled, so the copy is terminated even if all 16
        // bytes are in use.
        char func[sizeof r->last_func + 1] = {};
        for (size_t i = 0; i < sizeof r->last_func && r->last_func[i]; ++i) {
            const char ch = r->last_func[i];
            // Where char is signed, bytes from 0x80 up are negative and become underscores too.
            func[i] = (ch < 32 || ch == '"' || ch == '\\') ? '_' : ch;
        }
        report_append(t,
                      "%s\n    {\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                      "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                      "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                      "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                      first ? "" : ",", r->frame, r->verify, r->sr, r->cause, r->epc, r->i_stat, r->i_mask,
                      unsigned(r->pad), unsigned(r->sio_stat), unsigned(r->sio_ctrl), r->dispatch_count,
                      ull(r->total_dispatches), unsigned(r->disp_x), unsigned(r->disp_y), unsigned(r->disp_w),
                      unsigned(r->disp_h), unsigned(r->disp_off), func);
        first = false;
    }
    report_append(t, first ? "]" : "\n  ]");
}

// Returns true only when the complete file was written; event_settle relies on that to tell a used
// allowance from a retry. A call that finds another dump in progress returns false before it takes
// a sequence number, while a path that does not fit has already used one.
bool write_dump(uint32_t kind, const Counters& c) {
    if (dump_busy.exchange(true)) return false;
    char path[160];
    const uint32_t seq = dump_sequence.fetch_add(1);
    bool ok = freeze_dump_path(path, sizeof path, label, c.wall, seq);
    if (ok) {
        ReportText t;
        report_text_init(t, dump_buffer, DUMP_BYTES);
        head_open(t, c);
        report_append(t,
                      "  \"exception_entries\": %llu,\n  \"exception_reentry_blocks\": %llu,\n"
                      "  \"sio_stat\": \"0x%04X\",\n  \"sio_ctrl\": \"0x%04X\",\n  \"sio_card_active\": %d,\n"
                      "  \"i_stat\": \"0x%08X\",\n  \"i_mask\": \"0x%08X\",\n  \"mc_max_state\": %d,\n"
                      "  \"tx_writes\": %llu,\n",
                      ull(c.exc_entries), ull(c.exc_re), c.sio_stat, c.sio_ctrl, c.sio_card_active, c.i_stat, c.i_mask,
                      c.mc_max, ull(c.tx_writes));
        // Presentation counters are not kept in this build (no present thread): both 0.
        report_append(t,
                      "  \"dirty_ram_blocks\": %llu,\n  \"dirty_ram_insns\": %llu,\n  \"dirty_pump_max_gap_insns\": %llu,\n"
                      "  \"dirty_pump_count\": %llu,\n  \"tcp_send_stall_ms\": %llu,\n  \"tcp_clients_dropped\": %llu,\n"
                      "  \"bail_first\": %llu,\n  \"bail_resolved\": %llu,\n  \"bail_flattened\": %llu,\n"
                      "  \"bail_anomaly\": 0,\n  \"present_slow_count\": 0,\n  \"present_vsync_disabled\": 0,\n",
                      ull(c.dirty_blocks), ull(c.dirty_insns), ull(c.pump_gap), ull(c.pump_count), ull(c.tcp_ms),
                      ull(debug_clients_dropped()), ull(bail_first), ull(bail_resolved), ull(bail_flattened));
        report_append(t,
                      "  \"wedge_kind\": %u,\n  \"wedge_kind_name\": \"%s\",\n  \"caps\": {\"wtrace_all\":262144,"
                      "\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,\"restore\":65536,"
                      "\"fn_entry\":65536,\"dirty_block\":262144},\n",
                      kind, wedge_kind_name(kind));
        report_append(t, "  \"heartbeat_ring\":[\n");
        ring_lines(t);
        report_append(t, "  ],\n");
        // The trace rings and the dirty-block latch are not kept in this build: empty lists.
        for (const char* key : {"wtrace_all", "wtrace"}) report_append(t, "  \"%s\": [],\n", key);
        report_append(t, "  \"frame_history\": ");
        frame_history_lines(t);
        report_append(t, ",\n");
        for (const char* key : {"sio_pc_trace", "thread_trace", "restore_trace", "fn_entry", "dirty_block"})
            report_append(t, "  \"%s\": [],\n", key);
        report_append(t, "  \"main_stack\": ");
        // A hard freeze gets a single stack in main_stack. The other kinds leave that list empty
        // and fill main_stack_samples instead, because a thread that still runs shows where it
        // spends its time only over several samples.
        if (kind == WEDGE_HARD_FREEZE) {
            stack_sample(t);
            report_append(t, ",\n  \"main_stack_samples\":[]");
        } else {
            report_append(t, "[],\n  \"main_stack_samples\":[");
            // A fatal dump is in neither group, so both of its lists stay empty. The last test
            // keeps a thread from sampling itself when the tick runs on the main thread.
            const bool sampled = (kind == WEDGE_REENTRY_STORM || kind == WEDGE_SLOW_FRAMES || kind == WEDGE_SPIN_FREEZE) &&
                                 main_thread_known && !platform_thread_is_current(main_thread);
            for (int i = 0; sampled && i < 8; ++i) {
                // The pause falls between samples only, so eight samples add at least 14 ms to the
                // dump.
                if (i) {
                    report_append(t, ",");
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                stack_sample(t);
            }
            report_append(t, "]");
        }
        report_append(t, "\n,\n");
        if (cpu_state_json(cpu_block, sizeof cpu_block) > 0) report_append(t, "%s", cpu_block);
        report_append(t, "\n}\n");
        ok = platform_write_file_raw(path, t.data, t.length);
    }
    dump_busy.store(false);
    return ok;
}

}  // namespace

const char* wedge_kind_name(uint32_t kind) {
    switch (kind) {
    case WEDGE_HARD_FREEZE: return "hard_freeze";
    case WEDGE_REENTRY_STORM: return "reentry_storm";
    case WEDGE_SLOW_FRAMES: return "slow_frames";
    case WEDGE_FATAL: return "fatal";
    case WEDGE_SPIN_FREEZE: return "spin_freeze";
    default: return "unknown";
    }
}

// snprintf returns the length the full name needs, so a name that was cut short is refused and no
// dump lands under a truncated name. Label "psx-runtime", time 1000 and sequence 3 give
// psx_freeze_dump_psx-runtime_1000_3.json.
bool freeze_dump_path(char* buffer, size_t size, const char* name, long long wall, uint32_t sequence) {
    if (buffer == nullptr || size == 0) return false;
    const int n = std::snprintf(buffer, size, "psx_freeze_dump_%s_%lld_%u.json", name, wall, sequence);
    return n > 0 && size_t(n) < size;
}

// Writes members without the enclosing braces, for the caller to place inside its own object.
// Returns the length written, or 0 for a buffer that is missing or under 64 bytes.
size_t cpu_state_json(char* buffer, size_t size) {
    if (buffer == nullptr || size < 64) return 0;
    ReportText t;
    report_text_init(t, buffer, size);
    // Stands in when no CPU is registered, so the report keeps its keys and shows zeros.
    static const CpuContext zero{};
    const CpuContext* cpu = diag_registered_cpu();
    if (cpu == nullptr) cpu = &zero;
    const uint32_t sr = cpu->cop0[COP0_SR];
    // iec is bit 0 of the status register, the current interrupt enable, and im2 is bit 10, the
    // mask of the hardware interrupt line: 0x401 prints 1 for both.
    report_append(t,
                  "  \"cpu\": {\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
                  "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
                  cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[COP0_CAUSE], cpu->cop0[COP0_EPC], sr & 1, (sr >> 10) & 1);
    for (int i = 0; i < 32; ++i) report_append(t, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    report_append(t, "]},\n  \"scratchpad\": \"");
    report_hex(t, guest_scratchpad_base(), SCRATCHPAD_SIZE);
    report_append(t, "\",\n  \"ram_peeks\": {");
    // Registers 31 and 16 are ra and s0 in the MIPS convention.
    ram_peeks_append(t, cpu->gpr[31], cpu->gpr[16]);
    report_append(t, "}");
    return t.length;
}

// Call it on the thread whose stack the dumps should show. A null or empty label keeps the current
// one, and a longer one is cut to 31 characters.
void freeze_watchdog_bind_main_thread(const char* backend_label) {
    if (backend_label != nullptr && backend_label[0] != '\0') std::snprintf(label, sizeof label, "%s", backend_label);
    main_thread = platform_thread_handle();
    main_thread_known = true;
    platform_sampler_init();
}

void start_freeze_watchdog(const char* backend_label) {
    if (started.load()) return;
    // Done before the thread exists, so the first tick already sees the label and the handle.
    freeze_watchdog_bind_main_thread(backend_label);
    try {
        std::thread([] {
            for (;;) {
                freeze_watchdog_tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }).detach();
        // Set only once the thread is running; if its creation throws, the flag stays false.
        started.store(true);
    } catch (...) {
        // Not running; a later start may try again.
    }
}

void freeze_watchdog_set_modal(int flag) { modal.store(flag ? 1 : 0); }

// One full cycle, which can also be called without the thread. Returns the kind seen on this tick,
// whether or not a dump was written for it.
uint32_t freeze_watchdog_tick() {
    const Counters c = read_counters();
    ring[write_index] = to_sample(c);
    write_index = (write_index + 1) % RING;
    // The count before this sample: 19 earlier ones plus the new one fill the window, so the first
    // verdict comes on the twentieth tick.
    const uint32_t before = sample_count;
    if (sample_count < RING) sample_count += 1;
    uint32_t kind = WEDGE_NONE;
    const bool is_modal = modal.load() != 0;
    if (is_modal) {
        // Emptying the ring keeps frames that stood still during the modal state out of later
        // comparisons; twenty new ticks must pass before the next verdict.
        sample_count = 0;
        policy.current_kind = 0;
    } else if (before >= WINDOW - 1) {
        kind = classify();
    }
    // Tested in this order so that the policy does not move while a modal state or a fatal stop is
    // in force: event_admit changes its state on being called.
    if (!is_modal && fatal_reason() == nullptr && event_admit(kind)) {
        const uint32_t dump_kind = policy.pending_kind;
        policy.current_kind = dump_kind;
        event_settle(dump_kind, write_dump(dump_kind, c));
    }
    write_heartbeat(c);
    return kind;
}

// The exchange lets only the first caller through, even if several threads fail at once. The
// policy's counts are left as they are.
void freeze_dump(const char*) {
    if (fatal_dump_done.exchange(true)) return;
    const Counters c = read_counters();
    write_dump(WEDGE_FATAL, c);
    write_heartbeat(c);
}

FreezeDumpCounts freeze_dump_counts() { return FreezeDumpCounts{policy.written, policy.failed, policy.suppressed}; }
// The number the next dump will take.
uint32_t freeze_dump_sequence() { return dump_sequence.load(); }

// Clears the samples, the policy and the sequence, but not the thread, its started flag, the label
// or the bound main thread.
void freeze_watchdog_reset() {
    std::memset(ring, 0, sizeof ring);
    write_index = 0;
    sample_count = 0;
    policy = Policy{};
    modal.store(0);
    fatal_dump_done.store(false);
    dump_sequence.store(0);
}
