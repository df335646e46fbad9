// Freeze watchdog: a thread that samples the emulation's progress counters every 100 ms,
// keeps the last 64 samples, writes them with the guest CPU to psx_freeze_heartbeat.json
// (replaced atomically), and classifies the last 1.9 s: hard freeze, exception re-entry storm,
// slow frames or a spin that still presents frames. The first event of each class writes a
// freeze dump with a stack sample of the main thread; the crash paths write the same dump with
// the kind "fatal".
#pragma once
#include <cstddef>
#include <cstdint>

// Wedge kinds of a dump.
enum : uint32_t {
    WEDGE_NONE = 0,
    WEDGE_HARD_FREEZE = 1,
    WEDGE_REENTRY_STORM = 2,
    WEDGE_SLOW_FRAMES = 3,
    WEDGE_FATAL = 4,
    WEDGE_SPIN_FREEZE = 5,
};
const char* wedge_kind_name(uint32_t kind);   // "hard_freeze" .. "spin_freeze", else "unknown"

// Once per process: the calling thread becomes the main thread and the watchdog thread starts
// (null or empty label keeps "psx-runtime"). Marked started only when the thread was created.
void start_freeze_watchdog(const char* backend_label);
// Records the calling thread as the main thread and the label, without a thread (the tests
// drive the ticks themselves).
void freeze_watchdog_bind_main_thread(const char* backend_label);
// Host loops that stall the guest on purpose (menus, pause) set this while they run.
void freeze_watchdog_set_modal(int flag);
// One tick of the watchdog: sample, classify, admit, dump, heartbeat. Returns the kind this
// tick classified.
uint32_t freeze_watchdog_tick();
// Once per process: a dump of kind "fatal" with the counters read now, and the heartbeat
// rewritten (it then carries the fatal reason).
void freeze_dump(const char* reason);
// "psx_freeze_dump_<label>_<wall>_<sequence>.json"; false when it does not fit in size.
bool freeze_dump_path(char* buffer, size_t size, const char* label, long long wall, uint32_t sequence);
// The CPU, scratchpad and RAM-peek block shared by the heartbeat and the dump; returns the
// length written (0 when size is below 64).
size_t cpu_state_json(char* buffer, size_t size);

struct FreezeDumpCounts {
    uint32_t written, failed, suppressed;
};
FreezeDumpCounts freeze_dump_counts();
uint32_t freeze_dump_sequence();   // dumps named so far in this process

void freeze_watchdog_reset();   // power-on: empty ring, policy cleared, not modal, fatal dump allowed again
