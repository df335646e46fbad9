// Dispatch tables of translated guest code and the static dispatch of game PCs.
//
// The recompiler emits, beside the translated functions, one sorted table for the BIOS (ROM
// code, the kernel code the BIOS copies to RAM and the shell it copies to RAM) and one directly
// indexed table for the game executable, with code signatures that say whether the game code in
// RAM is still the code that was translated. Every table carries a header with its own row
// counts and address windows: no lookup here knows a table size of its own, and every table may
// be empty.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

// A single-entry translated function, label stub, entry stub or missing-target stub.
using TranslatedFn = void (*)(CpuContext* cpu);
// A multi-entry translated game function: reached only through its entry stubs.
using MultiEntryFn = void (*)(CpuContext* cpu, uint32_t entry_pc);

// One row of the BIOS table. Keys: kernel code by its RAM address (below 0x10000), ROM code by
// its physical ROM address, shell code by the ROM address of its source bytes.
struct BiosDispatchEntry {
    uint32_t pc;
    uint32_t reserved;   // always 0
    TranslatedFn fn;
};
static_assert(sizeof(BiosDispatchEntry) == 16);

// One row of the game table: an entry (resume_pc 0) or a resume label (resume_pc == pc).
struct GameDispatchEntry {
    uint32_t pc;          // physical guest PC
    uint32_t resume_pc;   // 0 for a function entry, pc for a label
    uint32_t sig_index;   // first CodeSignature row of the function holding pc
    uint32_t sig_count;   // signature rows to check
    TranslatedFn fn;      // single-entry function or entry stub of a multi-entry function
};
static_assert(sizeof(GameDispatchEntry) == 24);

// Byte range of guest RAM one translated game function was compiled from.
struct CodeSignature {
    uint32_t start;    // physical start
    uint32_t length;   // bytes
};

// One kernel label of the BIOS table with the translated kernel function holding it.
struct KernelLabelEntry {
    uint32_t label;
    uint32_t func_start;
    uint32_t func_end;   // exclusive
};

// A guest address range, end exclusive.
struct GuestRange {
    uint32_t start;
    uint32_t end;
};

// Header of the BIOS table: its rows and the windows that fold the address forms of copied
// BIOS code into table keys. A zero-sized window folds nothing.
struct BiosDispatchTable {
    const BiosDispatchEntry* rows;   // sorted by pc ascending, unique
    uint32_t row_count;
    uint32_t kernel_ram_lo;          // RAM address of the kernel copy (rows keyed by RAM address)
    uint32_t kernel_rom_lo;          // physical ROM address of the kernel copy's source bytes
    uint32_t kernel_size;            // bytes of the kernel copy
    uint32_t shell_ram_lo;           // RAM address of the shell copy
    uint32_t shell_rom_lo;           // physical ROM address of the shell's source bytes (its key form)
    uint32_t shell_size;             // bytes of the shell copy
};

// Header of the game table: its rows, the per-word index, the signatures, and the 4 KiB-page
// window of the game executable's code.
struct GameDispatchTable {
    const GameDispatchEntry* rows;   // sorted by pc ascending, unique, word-aligned
    uint32_t row_count;
    const uint16_t* index;           // per guest word from index_base: 1-based row number or 0
    uint32_t index_base;             // physical address of the first indexed word
    uint32_t index_count;            // indexed words
    const CodeSignature* signatures;
    uint32_t signature_count;
    uint32_t window_lo;              // first physical page address of the game window
    uint32_t window_size;            // bytes of the game window (a multiple of 4 KiB)
};

// The tables the dispatchers use. Default: the generated tables of this build. Tests install
// tables of their own through the same types; null restores the generated ones.
void dispatch_tables_set(const BiosDispatchTable* bios, const GameDispatchTable* game);
// Counts the tables set (dispatch_tables_set), from 1: what was found in the tables holds while
// it stays the same.
extern uint32_t dispatch_tables_serial;
const BiosDispatchTable* bios_dispatch_table();
const GameDispatchTable* game_dispatch_table();

// Game lookups. A PC matches only in its physical form, word-aligned, inside the index.
bool guest_in_game_window(uint32_t pc);   // the 4 KiB page of pc lies in the game window
bool game_code_intact(uint32_t pc);       // a game row whose code signature still matches RAM
bool game_code_intact_alt(uint32_t pc);   // the same through code_signature_matches_alt
bool game_table_has_entry(uint32_t pc);   // exactly a game row, no signature check
int game_dispatch_static(CpuContext* cpu, uint32_t pc);   // 1 when it ran pc, 0 when not

// Dispatcher state shared with dynamic dispatch, the interpreter and precise slices.
extern int32_t dispatch_depth;   // nesting depth of bios_dispatch
extern bool bail_pending;        // a level got no continuation while its caller waits for a stop PC
extern uint64_t bail_first;      // latch raised
extern uint64_t bail_resolved;   // latch cleared by the level whose stop PC and sp matched
extern uint64_t bail_flattened;  // latch cleared by the outermost level, which went on at cpu.pc

// Set to 1 by the static initializers of the generated files that carry translated code.
extern uint32_t cps_code_linked;

// Power-on state of the dispatcher: generated tables, depth, latch, counters, hooks.
void dispatch_reset();
