/*
 * Records calls to watched guest targets in two rings and can halt the program when a threshold is
 * passed. A crossing is first matched against the watch list, then added to the running frame's
 * totals, written to the crossing ring and finally tested against the thresholds. The first
 * crossing of a new frame moves the previous frame's totals into the summary ring. The JSON report
 * reads the same rings and totals, with a ring index being the running total masked by the ring
 * size, so both sizes must stay powers of two.
 */
#include "runtime/trace/xprobe.h"

#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "platform/fiber.h"
#include "runtime/core/call_history.h"
#include "runtime/core/callout.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/trace/fatal.h"
#include "runtime/trace/report_text.h"

namespace {

constexpr uint32_t MAX_WATCH = 32;
constexpr uint32_t CROSSING_RING = 16384;
constexpr uint32_t SUMMARY_RING = 512;
// Marks that no frame has been seen yet; 0 cannot serve, because it is a valid frame number.
constexpr uint32_t NO_FRAME = 0xFFFFFFFFu;
constexpr uint8_t OP_BOUNDARY = 6;

struct Crossing {
    uint64_t cyc;
    uint32_t f, src, tgt, ds, sp, ra, stk, ist, imk;
    uint16_t d;
    uint8_t op, site;
};

// Totals of one frame: cr counts watched crossings, dmax and stk are the highest depth and host
// stack in KiB, and cyc is a duration, not a point in time.
struct Summary {
    uint64_t cyc;
    uint32_t f, cr, a954, stk;
    int32_t dmax;
};

struct Probe {
    uint32_t watch[MAX_WATCH];
    uint32_t watch_count;
    bool watch_set;
    uint64_t crossings_total;
    uint64_t summaries_total;
    uint32_t frame;            // the frame being accumulated
    uint32_t cr, a954, stk;
    int32_t dmax;
    uint64_t frame_start_cycle;
    uint64_t frame_first_seq;  // sequence of the frame's first crossing
    uint32_t first_depth_frame;
    uint64_t first_depth_cycle;
    int32_t frame_trip, stk_kb_trip, warmup;
    bool tripped;
    bool env_thresholds_read;
};

Probe probe;
// The rings are large and touched only once a watched crossing happens.
Crossing crossings[CROSSING_RING];
Summary summaries[SUMMARY_RING];

// The ring slots are left as they are; with both totals back at 0, the readers no longer reach the
// old records.
void probe_power_on() {
    probe = Probe{};
    probe.frame = NO_FRAME;
    probe.first_depth_frame = NO_FRAME;
}

// Runs during static initialisation, since plain zeroed storage would make frame 0 look as if it
// were already being accumulated. It must stay below the definition of probe, which has to be
// constructed first.
struct PowerOn {
    PowerOn() { probe_power_on(); }
} power_on_at_start;

bool is_separator(char c) { return c == '\t' || c == ' ' || c == ',' || c == ';'; }

void parse_watch(const char* text) {
    probe.watch_count = 0;
    const char* p = text ? text : "";
    while (probe.watch_count < MAX_WATCH) {
        while (*p != '\0' && is_separator(*p)) ++p;
        if (*p == '\0') break;
        char* end = nullptr;
        // Base 0 lets the prefix choose: 0x means hexadecimal, a leading 0 octal, anything else
        // decimal.
        const unsigned long long v = std::strtoull(p, &end, 0);
        // A token such as 12x ends the parse; addresses accepted before it stay in the list.
        if (end == p || (*end != '\0' && !is_separator(*end))) break;
        // Stored without segment bits, so 0x8001A954 is kept as 0x0001A954 and matches a call
        // through any segment.
        probe.watch[probe.watch_count++] = uint32_t(v) & 0x1FFFFFFF;
        p = end;
    }
}

void push_summary() {
    Summary& s = summaries[probe.summaries_total & (SUMMARY_RING - 1)];
    s.f = probe.frame;
    s.cr = probe.cr;
    s.a954 = probe.a954;
    s.dmax = probe.dmax;
    s.stk = probe.stk;
    // Measured from the frame's first watched crossing. When a later frame's crossing triggers the
    // push, the time between the two is included, so frame_start_cycle must not be updated before
    // this.
    s.cyc = scheduler_now() - probe.frame_start_cycle;
    probe.summaries_total += 1;
}

int32_t env_decimal(const char* name, int32_t fallback) {
    const std::string v = env_string(name);
    if (v.empty()) return fallback;
    // Text that does not begin with a number gives 0 rather than the fallback, and 0 turns a trip
    // threshold off.
    return int32_t(std::strtol(v.c_str(), nullptr, 10));
}

uint32_t host_stack_kib() {
    // Kept per thread because each thread has its own stack; the lookup is repeated as long as the
    // result is 0.
    static thread_local uintptr_t top = 0;
    if (top == 0) platform_thread_stack(&top, nullptr);
    // The address of a local stands in for the stack pointer, and volatile keeps the variable in
    // memory. The stack grows downwards, so use is top minus this address, rounded down: 5000
    // bytes give 4.
    volatile char here = 0;
    const uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
    return top > sp ? uint32_t((top - sp) / 1024) : 0;
}

const char* const op_names7[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
const char* const op_names6[] = {"JAL", "JALR", "JR", "J", "DD", "BR"};

bool crossing_append(ReportText& t, const char* sep, const Crossing& c, bool detail) {
    // Operation 6, a boundary crossing, prints as RES in the plain list and as a question mark in
    // the detailed one, whose name table ends at 5.
    const char* op = detail ? (c.op < 6 ? op_names6[c.op] : "?") : (c.op < 7 ? op_names7[c.op] : "?");
    bool ok = report_append(t,
                            "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
                            "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
                            sep, c.f, (unsigned long long)c.cyc, op, unsigned(c.site), c.src, c.tgt, c.ds, c.sp, c.ra,
                            unsigned(c.d), c.stk);
    if (ok && detail) ok = report_append(t, ",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", c.ist, c.imk);
    return ok && report_append(t, "}");
}

}  // namespace

bool xprobe_watch_match(uint32_t address) {
    // The flag is set even when the variable is empty, so the environment is read once and not on
    // every crossing until the next reset.
    if (!probe.watch_set) {
        const std::string v = env_string("PSX_XPROBE_WATCH");
        parse_watch(v.c_str());
        probe.watch_set = true;
    }
    const uint32_t phys = address & 0x1FFFFFFF;
    for (uint32_t i = 0; i < probe.watch_count; ++i)
        if (probe.watch[i] == phys) return true;
    return false;
}

void xprobe_watch_set(const char* text) {
    parse_watch(text);
    probe.watch_set = true;
}

bool xprobe_watch_get(uint32_t index, uint32_t* address) {
    xprobe_watch_match(0);   // the environment's list when none was set
    if (index >= probe.watch_count) return false;
    if (address) *address = probe.watch[index];
    return true;
}

uint32_t xprobe_watch_count() {
    xprobe_watch_match(0);
    return probe.watch_count;
}

void xprobe_arm(int32_t frame_trip, int32_t stk_kb_trip, int32_t warmup) {
    probe.frame_trip = frame_trip;
    probe.stk_kb_trip = stk_kb_trip;
    probe.warmup = warmup;
    probe.tripped = false;
}

void xprobe_boundary_crossing(CpuContext* cpu, uint32_t target, uint32_t site, int direction) {
    if (!xprobe_watch_match(target)) return;
    const uint32_t frame = uint32_t(cur_frame);
    const uint64_t now = scheduler_now();
    if (frame == probe.frame) {
        probe.cr += 1;
    } else {
        // Frames without a watched crossing never get here and so leave no summary; gaps in the
        // frame numbers are normal.
        if (probe.frame != NO_FRAME) push_summary();
        probe.frame = frame;
        probe.a954 = 0;
        probe.dmax = 0;
        probe.stk = 0;
        probe.frame_start_cycle = now;
        probe.frame_first_seq = probe.crossings_total;
        // Starts at 1 because the present crossing already belongs to the new frame.
        probe.cr = 1;
    }
    if ((target & 0x1FFFFFFF) == 0x0001A954) probe.a954 += 1;
    const uint32_t depth = mixed_depth_get();
    if (int32_t(depth) > probe.dmax) probe.dmax = int32_t(depth);
    if (depth > 0 && probe.first_depth_frame == NO_FRAME) {
        probe.first_depth_frame = frame;
        probe.first_depth_cycle = now;
    }
    const uint32_t stk = host_stack_kib();
    if (stk > probe.stk) probe.stk = stk;

    Crossing& c = crossings[probe.crossings_total & (CROSSING_RING - 1)];
    c.f = frame;
    c.cyc = now;
    c.src = site;
    c.tgt = target;
    // In the MIPS calling convention register 4 holds the first argument and register 2 the return
    // value, so ds shows what went in before the call and what came out after it.
    c.ds = cpu ? (direction == 0 ? cpu->gpr[4] : cpu->gpr[2]) : 0;
    c.sp = cpu ? cpu->gpr[29] : 0;
    c.ra = cpu ? cpu->gpr[31] : 0;
    c.stk = stk;
    c.ist = i_stat;
    c.imk = i_mask;
    // The record has 16 bits for the depth, so larger values are held at 65535 instead of wrapping
    // to a small number.
    c.d = uint16_t(depth > 65535 ? 65535 : depth);
    c.op = OP_BOUNDARY;
    c.site = uint8_t(20 + (direction ? 1 : 0));
    probe.crossings_total += 1;

    // Read at the first watched crossing, so a variable that is set replaces what xprobe_arm gave
    // earlier, while an unset one keeps it. A later xprobe_arm wins, as this block does not run
    // again before a reset.
    if (!probe.env_thresholds_read) {
        probe.env_thresholds_read = true;
        probe.frame_trip = env_decimal("PSX_XPROBE_FRAME_TRIP", probe.frame_trip);
        probe.stk_kb_trip = env_decimal("PSX_XPROBE_STK_KB", probe.stk_kb_trip);
        probe.warmup = env_decimal("PSX_XPROBE_WARMUP", probe.warmup);
    }
    // The comparisons are strict: with frame_trip 100, the 101st crossing of a frame trips. Warmup
    // is a frame number, and earlier frames are recorded but cannot trip. The signs are tested
    // before the casts, since a negative threshold would become a huge unsigned one.
    if (!probe.tripped && int64_t(frame) >= int64_t(probe.warmup) &&
        ((probe.frame_trip > 0 && probe.cr > uint32_t(probe.frame_trip)) ||
         (probe.stk_kb_trip > 0 && stk > uint32_t(probe.stk_kb_trip)))) {
        // Set before the halt, which may not return, so that later reports show the trip and later
        // crossings do not halt again until the probe is rearmed or reset.
        probe.tripped = true;
        fatal_halt("xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
                   "threshold \xE2\x80\x94 see xprobe rings)");
    }
}

size_t xprobe_report_json(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    // The frame is not closed by this: its totals keep growing, and another report during the same
    // frame adds a further row for it.
    if (probe.frame != NO_FRAME) push_summary();
    ReportText t;
    report_text_init(t, buffer, size);
    report_append(t,
                  "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
                  "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
                  probe.tripped ? 1 : 0, probe.frame, int(mixed_depth_get()), probe.first_depth_frame,
                  (unsigned long long)probe.first_depth_cycle, probe.frame_trip, probe.stk_kb_trip, probe.warmup);

    const uint64_t total = probe.crossings_total;
    const uint64_t held = total < CROSSING_RING ? total : CROSSING_RING;
    report_append(t, "    \"watched\": [");
    bool first = true;
    // Runs from oldest to newest, so a short buffer loses the newest entries. An entry stays below
    // 240 bytes even with its numbers at full width, so it is not cut in the middle.
    for (uint64_t s = total - held; s < total && report_free(t) >= 240; ++s) {
        const Crossing& c = crossings[s & (CROSSING_RING - 1)];
        if (c.op != OP_BOUNDARY && !xprobe_watch_match(c.tgt)) continue;
        if (crossing_append(t, first ? "" : ",", c, false)) first = false;
    }
    report_append(t, "],\n");

    const uint64_t stotal = probe.summaries_total;
    const uint64_t sheld = stotal < SUMMARY_RING ? stotal : SUMMARY_RING;
    report_append(t, "    \"summary\": [");
    for (uint64_t s = stotal - sheld; s < stotal && report_free(t) > 160; ++s) {
        const Summary& m = summaries[s & (SUMMARY_RING - 1)];
        report_append(t, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
                      s == stotal - sheld ? "" : ",", m.f, m.cr, m.a954, m.dmax, m.stk, (unsigned long long)m.cyc);
    }
    report_append(t, "],\n");

    uint64_t start;
    // Detail begins 24 crossings before the running frame's first one while that one is still in
    // the ring, otherwise 24 before the end. A first sequence of 1000 starts the list at 976.
    if (probe.frame != NO_FRAME && total > 0 && probe.frame_first_seq + CROSSING_RING > total)
        start = probe.frame_first_seq > 24 ? probe.frame_first_seq - 24 : 0;
    else
        start = total > 24 ? total - 24 : 0;
    // The lead-in may reach overwritten slots: with 20000 crossings the oldest held is 3616, so a
    // start of 3596 is raised to that.
    if (start < total - held) start = total - held;
    report_append(t, "    \"detail\": [");
    first = true;
    for (uint64_t s = start; s < total && report_free(t) >= 240; ++s)
        if (crossing_append(t, first ? "" : ",", crossings[s & (CROSSING_RING - 1)], true)) first = false;
    report_append(t, "]\n  }");
    return t.length;
}

namespace {

void dispatch_counter_json(ReportText& t, const char* name, const WatchedCallCounter& w) {
    report_append(t, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name,
                  w.max_per_frame, w.cur_frame, w.cur_count);
    // The history is a ring of 32 indexed by the push count; after 40 pushes, entries 8 to 39 are
    // printed.
    const uint64_t n = w.pushed < 32 ? w.pushed : 32;
    for (uint64_t s = w.pushed - n; s < w.pushed && report_free(t) > 96; ++s) {
        const WatchedCallEntry& e = w.history[s & 31];
        report_append(t, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", s == w.pushed - n ? "" : ",", e.frame, e.calls,
                      (unsigned long long)e.cycle);
    }
    report_append(t, "]},\n");
}

}  // namespace

size_t dispatch_counters_json(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    ReportText t;
    report_text_init(t, buffer, size);
    dispatch_counter_json(t, "reentry_interp_8001A954", watch_reentry_interp_8001A954);
    dispatch_counter_json(t, "dispatch_8001A954", watch_dispatch_8001A954);
    dispatch_counter_json(t, "dispatch_80046264", watch_dispatch_80046264);
    return t.length;
}

bool callret_watch_active() {
    uint32_t lo = 0, hi = 0;
    interp_call_watch_range(&lo, &hi);
    return lo < hi;
}

void xprobe_reset() { probe_power_on(); }
