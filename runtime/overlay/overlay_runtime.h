// The overlay runtime: the host side of native overlay execution. Start-up hands it the overlay
// cache root, the game id and the configuration hash; it reads the overlay switches, fills the
// host callback table every native module receives, indexes the shard cache, preloads the
// BIOS-resident shards and starts the warm-up of image shards. Native code calls back into it
// for guest calls, interrupt polls and cycle charges.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/overlay/overlay_module.h"

struct CpuContext;

constexpr int OVERLAY_REGION_STACK_MAX = 64;

// What every native call reads and writes: the switches, the length of the native block list
// and the native region stack. Kept in one exported record so that the accessors below are
// inline and a native call pays no function call for them.
struct OverlayRuntimeHot {
    bool initialised;
    bool perf_diag;
    bool native_exec = true;
    bool post_pump;
    int diff_mode;
    int block_count;
    int depth;
    int32_t stack[OVERLAY_REGION_STACK_MAX];
    uint32_t in_progress;
};
extern OverlayRuntimeHot overlay_hot;

void overlay_runtime_init(const char* cache_root, const char* game_id, uint32_t config_hash);
inline bool overlay_runtime_initialised() { return overlay_hot.initialised; }
// Power-on: everything of the overlay runtime, the cache index, the loader and the candidates
// forgotten (loaded libraries stay mapped; the process never unloads a shard that ran).
void overlay_runtime_reset();

// Settings of the running runtime.
const char* overlay_cache_root();
const char* overlay_game_id();
uint32_t overlay_config_hash();
// The cache root resolved to its canonical path, computed once (under a lock, so the
// completion workers and the emulation thread may ask at once). False when it does not resolve.
bool overlay_canonical_root(std::string* out);
inline bool overlay_perf_diag() { return overlay_hot.perf_diag; }
inline bool overlay_native_exec() { return overlay_hot.native_exec; }
inline int overlay_diff_mode() { return overlay_hot.diff_mode; }
uint32_t overlay_diff_addr();
inline bool overlay_post_pump() { return overlay_hot.post_pump; }
bool overlay_warm_enabled();
bool overlay_unit_defer();                   // PSX_OVERLAY_UNIT_DEFER: calls from the interpreter poll as one unit
int overlay_native_exec_set(int flag);       // the native-execution switch to 0 or 1; returns it
int overlay_diff_mode_set(int flag);         // shadow diff mode to flag != 0; returns the new mode

// True while the interpreter's call hook has anything to offer (runtime initialised and native
// execution on): the call sites test it in line, so that the hook costs one load when off.
extern bool overlay_hook_armed;
// True while a native call needs no shadow comparison, blocked-PC check, perf counting or post
// pump: runtime initialised, native execution on, diff mode off, no perf diagnostics, no post
// pump, no blocked PCs. The dispatcher tests it in line to take its short path.
extern bool overlay_native_plain;

// The host callback table (all 52 slots stored again; same values every time).
const OverlayHostApi* overlay_host_api();

// Host services of native code (slots 0-3).
void overlay_host_call_guest(CpuContext* cpu, uint32_t target_pc, uint32_t return_pc);
void overlay_host_irq_poll(CpuContext* cpu);
void overlay_host_irq_poll_at(CpuContext* cpu, uint32_t resume_pc);
void overlay_host_add_cycles(uint32_t n);

// Interrupt polls of native code.
int overlay_irq_suppress_set(int on, uint32_t every_n);
void overlay_irq_suppress_get(int* on, uint32_t* every_n, uint64_t* suppressed_total);
// unit, supp, none, sr, deliv, enter
void overlay_irq_counters_get(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                              uint64_t* enter);
int32_t overlay_irq_mode_get();          // the call-unit depth
void overlay_irq_mode_clear();           // back to 0 (the run loop's escape)
void overlay_call_unit_enter();          // raised while native code runs as one unit of the interpreter
void overlay_call_unit_leave();
uint32_t overlay_irq_budget();
// The poll settings a shadow comparison turns off and puts back: suppression, every-N and the
// every-N call counter.
struct OverlayIrqSaved {
    int supp_on;
    uint32_t every_n;
    uint32_t poll_counter;
};
OverlayIrqSaved overlay_irq_save();
void overlay_irq_restore(const OverlayIrqSaved& saved);   // counters other than these stay
uint64_t overlay_irq_last_poll_cycle();
void overlay_irq_last_poll_cycle_set(uint64_t cycle);

// The native region stack (depth 0..64, the candidate index at each level) and the guest PC of
// the native function now running.
void overlay_region_stack_get(int* depth, uint32_t* in_progress_pc);
void overlay_region_stack_set(int depth, uint32_t in_progress_pc);
// False when the stack is full (the level is not kept).
inline bool overlay_region_push(int32_t candidate) {
    if (overlay_hot.depth >= OVERLAY_REGION_STACK_MAX) return false;
    overlay_hot.stack[overlay_hot.depth++] = candidate;
    return true;
}
inline void overlay_region_pop() {
    if (overlay_hot.depth > 0) --overlay_hot.depth;
}
int32_t overlay_region_top();                  // -1 when empty
int32_t overlay_region_at(int level);          // bottom is level 0; -1 outside the stack
inline uint32_t overlay_in_progress_get() { return overlay_hot.in_progress; }
uint32_t overlay_current_pc();                // the same, for the profilers
inline void overlay_in_progress_set(uint32_t pc) { overlay_hot.in_progress = pc; }

// The overlay loader's last message (255 characters at most); it prints nothing.
void overlay_loader_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* overlay_loader_last_msg_get();

// Guest PCs kept in the interpreter (PSX_NATIVE_BLOCK and the debug commands).
constexpr int NATIVE_BLOCK_MAX = 64;
int native_block_add(uint32_t pc);             // new count; the count when listed; -1 when full
void native_block_clear();
int native_block_list_get(uint32_t* buffer, int n);
uint64_t native_block_hits();
bool native_block_check_listed(uint32_t pc);
// The PC's low 29 bits are listed (counts a hit); an empty list costs one load.
inline bool native_block_check(uint32_t pc) { return overlay_hot.block_count != 0 && native_block_check_listed(pc); }
bool native_block_contains(uint32_t phys);     // the same without counting

// Milliseconds the warm-up waits after init before it maps anything (tests shorten it).
extern uint32_t overlay_warm_delay_ms;
