/*
 * Turns environment variables into armed instruments and owns the rings, ranges, probe and filter
 * that the debug commands reach through the accessors. debug_instruments_arm_switches handles the
 * switches needed early, and debug_instruments_allocate later creates the rings and fills the
 * ranges. The two text parsers, wtrace_boot_ranges_parse and pc_probe_fill, are public and take
 * their text as an argument, so they can run without the environment. The state is file-wide and
 * has no lock here.
 */
#include "diagnostics/server/debug_instruments.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/commands/debug_input.h"
#include "diagnostics/frame_history.h"
#include "diagnostics/guest_call_watch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/trace/record_frame.h"

namespace {

// Indexed by DiagRingId, so the rows must keep the order of the enum. The sizes add up quickly:
// call_focus alone is 1,048,576 x 208 bytes, or 208 MiB.
DiagRing rings[DIAG_RING_COUNT] = {
    {"wtrace", 262144, 104, nullptr},       {"wtrace_boot", 262144, 104, nullptr},
    {"wtrace_all", 4194304, 32, nullptr},   {"wtrace_trans", 1048576, 72, nullptr},
    {"fn_entry", 262144, 72, nullptr},      {"fn_exit", 262144, 40, nullptr},
    {"call_focus", 1048576, 208, nullptr},  {"evcb_walk", 4096, 960, nullptr},
    {"mmio", 262144, 80, nullptr},          {"gp1", 524288, 80, nullptr},
    {"rtrace", 262144, 80, nullptr},
};

TraceRanges ranges{};
PcProbe probe{};
FnFilter filter{false, 0, 0xFFFFFFFF};

const TraceRange kBuiltinWriteRanges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};
const TraceRange kBuiltinReadRanges[] = {{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}};

// PC-probe presets by PSX_QZ_INTRO_PROBE value (title-specific code addresses).
const uint32_t kPreset2[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4};
const uint32_t kPreset3[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
const uint32_t kPreset4[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4};
const uint32_t kPreset5[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580};
const uint32_t kPresetDefault[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8};

// A variable set to an empty string counts as unset.
const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// A ring that already exists is kept with its records, so a second start does not clear it. If
// calloc fails, data stays null and a reader has to check for that.
void allocate(DiagRingId id) {
    DiagRing& r = rings[id];
    // Large callocs come straight from fresh zero pages, so untouched parts cost nothing.
    if (!r.data) r.data = std::calloc(r.entries, r.record_size);
}

// ---- First group ----

void arm_initial_pad_type() {
    const char* v = env_value("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!v) return;
    char* end = nullptr;
    errno = 0;
    const long type = std::strtol(v, &end, 0);
    // The whole text must be one number, so "2x" is refused. errno is cleared beforehand because
    // strtol sets it only on failure.
    if (end == v || *end != '\0' || errno != 0 || type < 0 || type > 2) {
        std::fprintf(stderr, "tanvelisk: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        return;
    }
    DebugInputOverride& o = debug_input();
    o.pad1_buttons = 0xFFFF;   // everything released
    o.pad1_frames = 0;
    o.sticks_on = true;
    // 0x80 is the middle of the 0 to 255 stick range.
    o.lx = o.ly = o.rx = o.ry = 0x80;
    o.cold_boot_pad_type = int32_t(type);
    std::printf("tanvelisk: debug cold-boot pad type=%ld\n", type);
}

void arm_read_recorder() {
    if (const char* v = env_value("PSX_RECORD_FRAME")) record_frame_set_frame(std::strtoll(v, nullptr, 0));
    const char* w = env_value("PSX_READ_WATCH");
    if (!w) return;
    // The comma is overwritten to split the text, which must not be done to the environment's own
    // string. At most 63 characters are kept.
    char copy[64];
    std::snprintf(copy, sizeof copy, "%s", w);
    char* comma = std::strchr(copy, ',');
    if (!comma) return;
    *comma = '\0';
    const uint32_t low = uint32_t(std::strtoul(copy, nullptr, 0));
    const uint32_t high = uint32_t(std::strtoul(comma + 1, nullptr, 0));
    if (low < high) record_frame_set_watch(low, high);
}

void arm_pc_probe() {
    const char* qz = env_value("PSX_QZ_INTRO_PROBE");
    // A value starting with 0 turns the presets off. Text that is no number, such as "on", reads
    // as 0 below and picks the default preset.
    const bool qz_on = qz && qz[0] != '0';
    const char* list = env_value("PSX_PC_PROBE");
    if (!qz_on && !list) return;
    const int n = pc_probe_fill(qz_on ? std::strtol(qz, nullptr, 0) : -1, list);
    if (n > 0) std::printf("tanvelisk: pc_probe armed (%d pcs)\n", n);
}

void arm_cycle_watch() {
    const char* v = env_value("PSX_CYC_WATCH");
    if (!v) return;
    char* end = nullptr;
    const uint32_t pc = uint32_t(std::strtoul(v, &end, 0));
    if (end == v) return;
    uint32_t end_pc = 0;
    // Without a "-" straight after the first address, the end stays 0.
    if (*end == '-') end_pc = uint32_t(std::strtoul(end + 1, nullptr, 0));
    long n = 16;
    if (const char* cap = env_value("PSX_CYC_WATCH_N")) n = std::strtol(cap, nullptr, 0);
    // The hit limit is 16 unless given, and is held between 1 and CYC_WATCH_MAX, so "0" becomes 1.
    if (n < 1) n = 1;
    if (n > long(CYC_WATCH_MAX)) n = CYC_WATCH_MAX;
    cyc_watch_arm(pc, end_pc, uint32_t(n));
    // Prints what the watch holds after arming, not the values parsed here.
    const CycWatchState& s = cyc_watch_state();
    std::printf("tanvelisk: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", s.anchor_phys, s.end_phys,
                s.max_hits);
}

// ---- Second group ----

void set_function_filter() {
    // Starts from the inactive filter, so each early return below leaves filtering off.
    // "0x1000-0x2000" and "0x1000 : 0x2000" both give the range 0x1000 to 0x2000.
    filter = FnFilter{false, 0, 0xFFFFFFFF};
    const char* v = env_value("PSX_FN_FILTER");
    if (!v) return;
    char* end = nullptr;
    const unsigned long lo = std::strtoul(v, &end, 0);
    if (end == v) return;
    const char* p = end;
    while (*p == ' ' || *p == '\t') ++p;
    // strchr also finds the terminating zero of its set, so the end of the text needs its own
    // test.
    if (!std::strchr(",-:;", *p) || *p == '\0') return;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    const unsigned long hi = std::strtoul(p, &end, 0);
    if (end == p || hi <= lo) return;
    filter = FnFilter{true, uint32_t(lo), uint32_t(hi)};
}

void install_boot_env_ranges() {
    const char* v = env_value("PSX_WTRACE_BOOT_RANGES");
    if (!v) return;
    // Parsed into a local array first, so a list that fails at its third range does not leave two
    // of them installed.
    TraceRange parsed[WTRACE_BOOT_ENV_MAX];
    char error[96] = "";
    const int n = wtrace_boot_ranges_parse(v, parsed, error, sizeof error);
    if (n < 0) {
        std::snprintf(ranges.env_error, sizeof ranges.env_error, "%s", error);
        ranges.env_count = 0;
        std::printf("tanvelisk: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", error);
        std::fflush(stdout);
        return;
    }
    std::memcpy(ranges.boot_env, parsed, sizeof(TraceRange) * size_t(n));
    ranges.env_count = n;
    // Added to the counts of 1 that debug_instruments_allocate has just set: three ranges make
    // both counts 4.
    ranges.boot_count += n;
    ranges.trans_count += n;
}

bool read_hex(const char*& p, uint32_t* value) {
    // The prefix is skipped only when a hex digit follows. A bare "0x" is read as 0 and stops at
    // the x, which the caller then refuses.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
    // strtoull would accept leading blanks or a sign, so the first character is required to be a
    // digit.
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 16);
    if (errno != 0 || v > 0xFFFFFFFFull) return false;
    *value = uint32_t(v);
    p = end;
    return true;
}

const char* skip_space_tab(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

}  // namespace

int wtrace_boot_ranges_parse(const char* text, TraceRange* out, char* error, size_t error_size) {
    const char* p = text ? text : "";
    int n = 0;
    for (;;) {
        // Tested after each comma and before reading on, so eight ranges pass, while a comma after
        // the eighth reports too many.
        if (n == WTRACE_BOOT_ENV_MAX) {
            std::snprintf(error, error_size, "more than %d ranges", WTRACE_BOOT_ENV_MAX);
            return -1;
        }
        uint32_t lo = 0, hi = 0;
        p = skip_space_tab(p);
        bool ok = read_hex(p, &lo);
        if (ok) {
            p = skip_space_tab(p);
            ok = *p == '-';
            if (ok) {
                p = skip_space_tab(p + 1);
                ok = read_hex(p, &hi);
            }
        }
        if (!ok) {
            std::snprintf(error, error_size, "range %d: expected hex lo-hi", n + 1);
            return -1;
        }
        // Compared after the segment bits are removed, since that is the form stored.
        // 80010000-80010010 becomes 0x10000 to 0x10010, but 1FFFFFF0-20000010 is refused because
        // its end becomes 0x10.
        if ((hi & 0x1FFFFFFF) <= (lo & 0x1FFFFFFF)) {
            std::snprintf(error, error_size, "range %d: hi must exceed lo (physical)", n + 1);
            return -1;
        }
        out[n++] = TraceRange{lo & 0x1FFFFFFF, hi & 0x1FFFFFFF};
        p = skip_space_tab(p);
        if (*p == '\0') return n;
        if (*p != ',') {
            // n has already been advanced, so here it is the number of the range just read; the
            // messages above need n + 1.
            std::snprintf(error, error_size, "range %d: expected hex lo-hi", n);
            return -1;
        }
        ++p;
    }
}

int pc_probe_fill(long preset, const char* list) {
    probe = PcProbe{};
    probe.sample_max = 48;
    // Adds one address in physical form. 0x80044580 and 0x44580 are the same PC and take one slot.
    // Zero, repeats and addresses beyond the 16 slots are dropped silently.
    auto add = [](uint32_t address) {
        const uint32_t phys = address & 0x1FFFFFFF;
        if (phys == 0 || probe.n_pcs >= PC_PROBE_SLOTS) return;
        for (int i = 0; i < probe.n_pcs; ++i)
            if (probe.slots[i].pc == phys) return;
        probe.slots[probe.n_pcs++].pc = phys;
    };
    if (preset >= 0) {
        const uint32_t* pcs = kPresetDefault;
        size_t count = sizeof kPresetDefault / sizeof kPresetDefault[0];
        switch (preset) {
            case 2: pcs = kPreset2, count = sizeof kPreset2 / sizeof kPreset2[0]; break;
            case 3: pcs = kPreset3, count = sizeof kPreset3 / sizeof kPreset3[0]; break;
            case 4: pcs = kPreset4, count = sizeof kPreset4 / sizeof kPreset4[0]; break;
            case 5: pcs = kPreset5, count = sizeof kPreset5 / sizeof kPreset5[0]; break;
            default: break;
        }
        // Presets go in first and hold 8 or 9 addresses, which leaves 7 or 8 slots for the list.
        for (size_t i = 0; i < count; ++i) add(pcs[i]);
    }
    if (list) {
        char text[512];
        // Only the first 511 characters of the list are read.
        std::snprintf(text, sizeof text, "%s", list);
        const char* p = text;
        while (*p) {
            while (*p == ',' || *p == ' ' || *p == '\t' || *p == '\n') ++p;
            if (!*p) break;
            char* end = nullptr;
            const unsigned long v = std::strtoul(p, &end, 0);
            if (end == p) {   // not a number: skip the token
                while (*p && !std::strchr(", \t\n", *p)) ++p;
                continue;
            }
            add(uint32_t(v));
            p = end;
        }
    }
    probe.armed = probe.n_pcs > 0;
    return probe.n_pcs;
}

void debug_instruments_arm_switches() {
    debug_input_attach_pad();
    arm_initial_pad_type();
    arm_read_recorder();
    arm_pc_probe();
    arm_cycle_watch();
    // Pushes the notices out at once, even when stdout is buffered to a file or pipe.
    std::fflush(stdout);
}

void debug_instruments_allocate() {
    frame_history_allocate();
    allocate(RING_WTRACE);
    allocate(RING_WTRACE_BOOT);
    ranges.boot_count = 0;
    ranges.trans_count = 0;
    allocate(RING_WTRACE_ALL);
    allocate(RING_WTRACE_TRANS);
    fntrace_parse_env("PSX_FNTRACE_ARM");
    allocate(RING_FN_ENTRY);
    allocate(RING_FN_EXIT);
    set_function_filter();
    allocate(RING_CALL_FOCUS);
    allocate(RING_EVCB_WALK);
    // The precision-geometry store ring reads last_store_pc and cur_frame directly.
    const int builtin = int(sizeof kBuiltinWriteRanges / sizeof kBuiltinWriteRanges[0]);
    // The built-in table must fit the 64 write slots and the read table its 8, as neither copy
    // checks.
    std::memcpy(ranges.write, kBuiltinWriteRanges, sizeof kBuiltinWriteRanges);
    ranges.write_count = builtin;
    // One range is counted before the environment's are added, so these counts must be set before
    // install_boot_env_ranges runs.
    ranges.boot_count = 1;
    ranges.trans_count = 1;
    ranges.env_count = 0;
    ranges.env_error[0] = '\0';
    install_boot_env_ranges();
    allocate(RING_MMIO);
    allocate(RING_GP1);
    allocate(RING_RTRACE);
    std::memcpy(ranges.read, kBuiltinReadRanges, sizeof kBuiltinReadRanges);
    ranges.read_count = 2;
    std::memset(ranges.watch, 0, sizeof ranges.watch);
}

const DiagRing& diag_ring(DiagRingId id) { return rings[id]; }
TraceRanges& trace_ranges() { return ranges; }
PcProbe& pc_probe() { return probe; }
FnFilter& fn_filter() { return filter; }

// Frees the ring memory, so a data pointer taken earlier through diag_ring is invalid afterwards.
// Names and sizes stay, and debug_instruments_allocate can create the rings again.
void debug_instruments_reset() {
    for (DiagRing& r : rings) {
        std::free(r.data);
        r.data = nullptr;
    }
    ranges = TraceRanges{};
    probe = PcProbe{};
    filter = FnFilter{false, 0, 0xFFFFFFFF};
}
