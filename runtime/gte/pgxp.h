// Precision geometry (PGXP): beside every value that can carry a vertex (guest memory words, CPU
// registers, GTE registers) a precision record keeps the same value with sub-pixel X/Y in 16.16
// and the vertex depth. The GTE writes the records of its screen registers, the data-flow hooks
// carry them through loads, stores, moves and arithmetic, and the GPU side reads them back for
// the words of its drawing packets. Records are invalidated in bulk by a generation counter.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"
#include "runtime/gte/gte_regs.h"

// One precision record (36 bytes).
struct PgxpValue {
    int32_t x16;        // precise X (16.16), describes the low half of value
    int32_t y16;        // precise Y (16.16), describes the high half of value
    uint16_t z;         // depth (an SZ value), valid with PGXP_Z
    uint16_t flags;     // PGXP_* bits
    uint32_t value;     // the integer word this record describes
    uint32_t generation;   // counts only while equal to the current generation
    float float_vertex[4]; // floating projected vertex (x, y, z, w), valid with PGXP_FLOAT
};
static_assert(sizeof(PgxpValue) == 36, "precision record layout");

enum : uint16_t {
    PGXP_X = 1, PGXP_Y = 2, PGXP_Z = 4, PGXP_FLOAT = 8, PGXP_X_SUB = 16, PGXP_Y_SUB = 32,
};

// Double-precision side entry of the CPU mode (16 bytes).
struct PgxpSideEntry {
    double value;
    int32_t word;          // the integer word it belongs to
    uint32_t generation;
};
static_assert(sizeof(PgxpSideEntry) == 16, "side entry layout");

constexpr uint32_t PGXP_MEMORY_RECORDS = 0x440000;
constexpr uint32_t PGXP_SCRATCH_RECORDS = 256;
constexpr uint32_t PGXP_HI = 32, PGXP_LO = 33;

// The shadows (the memory shadow is null until the first enable).
extern PgxpValue* pgxp_memory;
extern PgxpValue pgxp_scratch[PGXP_SCRATCH_RECORDS];
extern PgxpValue pgxp_cpu_regs[34];
extern PgxpValue pgxp_gte_data[32];
extern PgxpValue pgxp_gte_ctrl[32];
extern PgxpSideEntry pgxp_cpu_side[34];
extern PgxpSideEntry pgxp_gte_data_side[32];
extern PgxpSideEntry pgxp_gte_ctrl_side[32];
extern uint32_t pgxp_current_generation;
extern bool pgxp_is_active;   // enabled and not suspended: the one test every hook makes first

// CPU data-flow hooks, called by translated code and the interpreter after each instruction.
void pgxp_cpu_alu(CpuContext* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
void pgxp_cpu_load(CpuContext* cpu, uint32_t instr, uint32_t address, uint32_t value);
void pgxp_cpu_store(CpuContext* cpu, uint32_t instr, uint32_t address, uint32_t rt_value);
void pgxp_cpu_muldiv(CpuContext* cpu, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t rs_value,
                     uint32_t rt_value);
void pgxp_cop2_transfer(CpuContext* cpu, uint32_t instr, uint32_t value, uint32_t address);
void pgxp_swc2_store(uint32_t address, uint32_t gte_reg);
// SWC2 of a screen register whose stored word was moved in bits 11..15/27..31 by a patch.
bool pgxp_swc2_store_rebased(uint32_t address, uint32_t n, uint32_t register_word, uint32_t stored_word);

// The five data-flow hooks in the order native overlay modules receive them in their host
// callback table: load, store, ALU, multiply/divide, coprocessor-2 transfer.
struct PgxpHookTable {
    void (*load)(CpuContext*, uint32_t, uint32_t, uint32_t);
    void (*store)(CpuContext*, uint32_t, uint32_t, uint32_t);
    void (*alu)(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*muldiv)(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*cop2)(CpuContext*, uint32_t, uint32_t, uint32_t);
};
extern const PgxpHookTable pgxp_hook_table;

// Engine state.
bool pgxp_enable(int32_t on);    // answers active; the first enable allocates the shadows
bool pgxp_enable_forward(int32_t on);
bool pgxp_enabled();
bool pgxp_active();              // enabled and not suspended
void pgxp_suspend();             // nestable; the engine is inactive while suspended
void pgxp_resume();
uint32_t pgxp_suspend_depth();
bool pgxp_active_flag();
void pgxp_invalidate_all();      // new generation: every record becomes stale
uint32_t pgxp_generation();
void pgxp_set_generation(uint32_t g);   // test hook (reaching the wrap)
void pgxp_reset();               // power-on: off, generation 1, settings at their defaults

// Records.
PgxpValue* pgxp_memory_shadow(uint32_t address);        // journalled inside an undo scope
PgxpValue* pgxp_memory_shadow_peek(uint32_t address);
inline bool pgxp_current(const PgxpValue& v) { return v.generation == pgxp_current_generation; }
void pgxp_value_check(PgxpValue& r, uint32_t live);     // drop the precision of changed halves

// Settings.
void pgxp_set_cpu_mode(int32_t on);
bool pgxp_cpu_mode();
void pgxp_set_float_projection(int32_t on);
bool pgxp_float_projection();    // record floating projected vertices
void pgxp_set_tolerance(float t);
float pgxp_tolerance();
void pgxp_set_position_fallback(int32_t on);
bool pgxp_position_fallback();   // record into the geometry-correction cache
void pgxp_set_preserve_projection(int32_t on);
bool pgxp_preserve_projection(); // try the exact perspective division
void pgxp_set_culling(int32_t on);
bool pgxp_culling();

// What the precision feature of a mod asks for.
void pgxp_set_mod_options(int32_t pending, int32_t cpu_mode, int32_t culling);
int32_t pgxp_peek_mod_options(int32_t* cpu_mode, int32_t* culling);
int32_t pgxp_take_mod_options(int32_t* cpu_mode, int32_t* culling);
void pgxp_clear_mod_options();

// GTE-side entries.
void pgxp_gte_register_written(uint32_t n, uint32_t value); // MTC2/LWC2 into SXY0..SXYP
void pgxp_gte_command_done(uint32_t function_code);         // drop double side entries the command rewrote
void pgxp_mvmva_double(const GteRegs& r, uint32_t command); // MVMVA results in double precision
void pgxp_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t word); // new precise screen FIFO entry
void pgxp_record_float_vertex(float x, float y, float z, float w);  // floating projected vertex of SXY2
void pgxp_set_trace_sources(const uint32_t* pc_word, const uint32_t* frame_word);

// Statistics: an exact perspective division was accepted (1) or refused for closeness (0).
void pgxp_count_exact_projection(int produced);

// Render-pass undo scope of the precision records.
void pgxp_pass_begin();
void pgxp_pass_end();
void pgxp_journal_record(PgxpValue* record);
bool pgxp_pass_open();

// A word's record captured for a later restore inside an open undo scope.
struct PgxpWordSnapshot {
    PgxpValue record;
    uint32_t generation;   // the engine generation at capture
    bool live;             // the record was current and described the value
    bool valid;            // the address had a record
};
bool pgxp_word_snapshot(uint32_t address, uint32_t value, PgxpWordSnapshot* out);
// Puts the record back when a scope is open and the address, value and generation agree; the
// relaxed form does not require the value to agree.
bool pgxp_word_restore(uint32_t address, uint32_t value, const PgxpWordSnapshot& snapshot);
bool pgxp_word_restore_relaxed(uint32_t address, uint32_t value, const PgxpWordSnapshot& snapshot);
