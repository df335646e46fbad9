// The instruments the debug server arms when it starts: the debug environment switches (cold-boot
// pad override, read recorder and watch, PC probe, cycle watch, boot write-trace ranges, function
// filter), the diagnostic rings the commands read (allocated zero-filled on first start, never
// freed) and the built-in write-trace and read-trace ranges.
#pragma once
#include <cstddef>
#include <cstdint>

// Before the socket opens: PSX_DEBUG_INITIAL_PAD_TYPE, PSX_RECORD_FRAME, PSX_READ_WATCH, the PC
// probe (PSX_QZ_INTRO_PROBE, PSX_PC_PROBE) and PSX_CYC_WATCH / PSX_CYC_WATCH_N.
void debug_instruments_arm_switches();
// After the I/O thread started: the rings, PSX_FNTRACE_ARM, PSX_FN_FILTER, the built-in ranges
// and PSX_WTRACE_BOOT_RANGES.
void debug_instruments_allocate();

// ---- Diagnostic rings (records belong to the commands that read them) ----
enum DiagRingId {
    RING_WTRACE,        // range write trace, 262,144 x 104 bytes
    RING_WTRACE_BOOT,   // boot write trace, 262,144 x 104
    RING_WTRACE_ALL,    // all-writes trace, 4,194,304 x 32
    RING_WTRACE_TRANS,  // transition write trace, 1,048,576 x 72
    RING_FN_ENTRY,      // function entry trace, 262,144 x 72
    RING_FN_EXIT,       // function exit trace, 262,144 x 40
    RING_CALL_FOCUS,    // call focus, 1,048,576 x 208
    RING_EVCB_WALK,     // event-callback walk, 4,096 x 960
    RING_MMIO,          // MMIO trace, 262,144 x 80
    RING_GP1,           // GP1 trace, 524,288 x 80
    RING_RTRACE,        // read trace, 262,144 x 80
    DIAG_RING_COUNT
};
struct DiagRing {
    const char* name;
    uint32_t entries;
    uint32_t record_size;
    void* data;   // null until allocated
};
const DiagRing& diag_ring(DiagRingId id);

// ---- Trace ranges (physical, high exclusive) ----
constexpr int WTRACE_MAX_RANGES = 64;
constexpr int RTRACE_MAX_RANGES = 8;
constexpr int WTRACE_BOOT_ENV_MAX = 8;
struct TraceRange {
    uint32_t lo, hi;
};
// A data watchpoint: an address and the byte stored there when it was armed.
constexpr int WATCHPOINT_SLOTS = 8;
struct Watchpoint {
    uint32_t addr;
    uint8_t byte;
    uint32_t active;
};
struct TraceRanges {
    TraceRange write[WTRACE_MAX_RANGES];
    int write_count;
    TraceRange read[RTRACE_MAX_RANGES];
    int read_count;
    TraceRange boot_env[WTRACE_BOOT_ENV_MAX];   // accepted from PSX_WTRACE_BOOT_RANGES
    int boot_count;       // boot write-trace ranges (1 + the environment's)
    int trans_count;      // transition write-trace ranges (1 + the environment's)
    int env_count;        // ranges accepted from the environment (0 on error)
    char env_error[96];   // why the environment's list was refused, "" when it was not
    Watchpoint watch[WATCHPOINT_SLOTS];   // emptied when the server starts
};
TraceRanges& trace_ranges();

// Parses a PSX_WTRACE_BOOT_RANGES value: up to 8 "lo-hi" hexadecimal ranges separated by
// commas. The count, or -1 with the reason in error.
int wtrace_boot_ranges_parse(const char* text, TraceRange* out, char* error, size_t error_size);

// ---- PC probe ----
constexpr int PC_PROBE_SLOTS = 16;
struct PcProbeSlot {
    uint32_t pc;   // physical
    uint64_t count;
    uint32_t t0_zero, t0_nonzero, last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base,
        last_ot_index, last_frame;
};
struct PcProbe {
    bool armed;
    uint32_t sample_max;
    PcProbeSlot slots[PC_PROBE_SLOTS];
    int n_pcs;
};
PcProbe& pc_probe();
// Empties the table (limit 48 per PC, disarmed), adds the preset for PSX_QZ_INTRO_PROBE value
// `preset` (< 0: none; 2-5 their own, any other the default) and then the PCs listed in text
// (commas, blanks or line feeds between them); arms the probe when a PC is held. The count.
int pc_probe_fill(long preset, const char* list);

// ---- Function filter ----
struct FnFilter {
    bool active;
    uint32_t lo, hi;   // passes [lo, hi)
};
FnFilter& fn_filter();

void debug_instruments_reset();   // power-on (tests): rings freed, tables and switches cleared
