// Precision engine: the shadows, the generation rule, switching on and off, and the settings.
#include "runtime/gte/pgxp.h"

#include <cstring>

#include "platform/big_block.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/gte/pgxp_engine.h"

// Keeps shadow records beside RAM, the scratchpad and the CPU and GTE registers, so that precise
// values can travel along with the plain 32-bit words. Records are invalidated together by raising
// a generation number instead of clearing them. The engine is active only while enabled and not
// suspended, and set_active must follow a change to either so that the interpreter's path matches.
// The large RAM shadow is reserved on the first enable and stays reserved when the engine is
// switched off.
PgxpValue* pgxp_memory = nullptr;
PgxpValue pgxp_scratch[PGXP_SCRATCH_RECORDS];
PgxpValue pgxp_cpu_regs[34];
PgxpValue pgxp_gte_data[32];
PgxpValue pgxp_gte_ctrl[32];
PgxpSideEntry pgxp_cpu_side[34];
PgxpSideEntry pgxp_gte_data_side[32];
PgxpSideEntry pgxp_gte_ctrl_side[32];
// Starts at 1, and bump wraps back to 1, so counting up does not reach the 0 left in zeroed
// records.
uint32_t pgxp_current_generation = 1;
bool pgxp_is_active = false;
PgxpStoreRingEntry* pgxp_store_ring = nullptr;
bool pgxp_cpu_mode_on = false;

namespace {

constexpr size_t MEMORY_BYTES = size_t(PGXP_MEMORY_RECORDS) * sizeof(PgxpValue);
constexpr size_t RING_BYTES = size_t(PGXP_STORE_RING) * sizeof(PgxpStoreRingEntry);

struct Settings {
    bool float_projection = false, position_fallback = true, preserve_projection = false,
         culling = false;
    float tolerance = 0.5f;
};

struct ModLatch {
    bool pending = false, cpu_mode = false, culling = false;
};

bool enabled = false;
bool pending_bump = false;
uint32_t depth = 0;
Settings settings;
ModLatch mod;
int32_t last_enable_request = 0, last_float_request = 0;

void set_active() {
    pgxp_is_active = enabled && depth == 0;
    // The interpreter picks its plain or instrumented path from the engines' active states.
    interp_hooks_refresh();
}

void zero_shadows() {
    if (pgxp_memory) big_block_zero(pgxp_memory, MEMORY_BYTES);
    std::memset(pgxp_scratch, 0, sizeof pgxp_scratch);
    std::memset(pgxp_cpu_regs, 0, sizeof pgxp_cpu_regs);
    std::memset(pgxp_gte_data, 0, sizeof pgxp_gte_data);
    std::memset(pgxp_gte_ctrl, 0, sizeof pgxp_gte_ctrl);
    std::memset(pgxp_cpu_side, 0, sizeof pgxp_cpu_side);
    std::memset(pgxp_gte_data_side, 0, sizeof pgxp_gte_data_side);
    std::memset(pgxp_gte_ctrl_side, 0, sizeof pgxp_gte_ctrl_side);
}

void bump() {
    if (pgxp_current_generation == 0xFFFFFFFFu) {
        // The wrap clears, so that a record written 2^32 generations ago cannot count again.
        zero_shadows();
        pgxp_scope_mark_overflow();
        pgxp_current_generation = 1;
    } else {
        ++pgxp_current_generation;
    }
}

}  // namespace

// While suspended the number stands still; however many requests arrive, the last pgxp_resume
// makes a single bump.
void pgxp_new_generation() {
    if (depth > 0) pending_bump = true;
    else bump();
}

PgxpEngineSaved pgxp_engine_save() { return {pgxp_current_generation, depth, pending_bump}; }

// The saved state leaves out enabled, but depth decides activity too, so the active flag is
// recomputed.
void pgxp_engine_restore(const PgxpEngineSaved& s) {
    pgxp_current_generation = s.generation;
    depth = s.depth;
    pending_bump = s.pending;
    set_active();
}

// The request is remembered even if the reservation fails, so pgxp_enable_requested can report 1
// while the engine is off.
bool pgxp_enable(int32_t on) {
    const bool want = on != 0;
    last_enable_request = want;
    bool allocated = false;
    if (want && !pgxp_memory) {
        if (!pgxp_store_ring)
            pgxp_store_ring = static_cast<PgxpStoreRingEntry*>(big_block_reserve(RING_BYTES));
        pgxp_memory = static_cast<PgxpValue*>(big_block_reserve(MEMORY_BYTES));
        if (!pgxp_memory) return pgxp_is_active;   // without the shadow the engine stays off
        allocated = true;
    }
    // Repeating the current setting must not start a new generation, which would discard good
    // records.
    if (want == enabled && !allocated) return pgxp_is_active;
    enabled = want;
    pgxp_new_generation();
    set_active();
    return pgxp_is_active;
}

bool pgxp_enable_forward(int32_t on) { return pgxp_enable(on); }
bool pgxp_enabled() { return enabled; }
bool pgxp_active() { return pgxp_is_active; }
bool pgxp_active_flag() { return pgxp_is_active; }
uint32_t pgxp_suspend_depth() { return depth; }

void pgxp_invalidate_all() { pgxp_new_generation(); }

void pgxp_suspend() {
    ++depth;
    set_active();
}

void pgxp_resume() {
    if (depth == 0) return;
    // The deferred bump comes before set_active, so the engine does not restart on records that
    // were meant to be dropped.
    if (--depth == 0 && pending_bump) {
        pending_bump = false;
        bump();
    }
    set_active();
}

uint32_t pgxp_generation() { return pgxp_current_generation; }
void pgxp_set_generation(uint32_t g) { pgxp_current_generation = g; }

void pgxp_reset() {
    enabled = false;
    depth = 0;
    pending_bump = false;
    settings = Settings{};
    pgxp_cpu_mode_on = false;
    mod = ModLatch{};
    last_enable_request = last_float_request = 0;
    // Going back to 1 would make old records of generation 1 count again, hence the clearing that
    // follows.
    pgxp_current_generation = 1;
    zero_shadows();
    pgxp_scope_reset();
    set_active();
}

// The scratchpad is tested first because its array exists even before the RAM shadow is reserved.
// The rest shares one block, one record per word: 0x800010 maps to record 0x200004 and 0x1F000010
// to 0x400004. Other addresses give null.
PgxpValue* pgxp_memory_shadow_peek(uint32_t address) {
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return &pgxp_scratch[(address >> 2) & 0xFF];
    if (!pgxp_memory) return nullptr;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p <= 0x7FFFFFu) return &pgxp_memory[(p & ram_mirror_mask) >> 2];
    if (p <= 0xFFFFFFu) return &pgxp_memory[0x200000u + ((p - 0x800000u) >> 2)];
    if (p >= 0x1F000000u && p <= 0x1F0FFFFFu) return &pgxp_memory[0x400000u + ((p - 0x1F000000u) >> 2)];
    return nullptr;
}

// For callers about to change the record: an open journalling scope gets to see it first. The peek
// variant skips that.
PgxpValue* pgxp_memory_shadow(uint32_t address) {
    PgxpValue* r = pgxp_memory_shadow_peek(address);
    if (r && pgxp_scope_journalling) pgxp_scope_journal(r);
    return r;
}

// Drops only what a changed word disproves. From 0x00100020 to 0x00100030 the low half differs, so
// X and Z go and Y stays; the float flag goes with any change.
void pgxp_value_check(PgxpValue& r, uint32_t v) {
    if (v != r.value) {
        uint16_t f = r.flags & ~PGXP_FLOAT;
        if (((v ^ r.value) & 0xFFFFu) && (f & PGXP_X)) f &= ~(PGXP_X | PGXP_Z | PGXP_X_SUB);
        if (((v ^ r.value) >> 16) && (f & PGXP_Y)) f &= ~(PGXP_Y | PGXP_Z | PGXP_Y_SUB);
        r.flags = f;
        r.value = v;
    }
}

void pgxp_set_cpu_mode(int32_t on) { pgxp_cpu_mode_on = on != 0; }
bool pgxp_cpu_mode() { return pgxp_cpu_mode_on; }
// A real change starts a new generation, so records made under the other setting no longer count.
void pgxp_set_float_projection(int32_t on) {
    last_float_request = on != 0;
    if (settings.float_projection == (on != 0)) return;
    settings.float_projection = on != 0;
    pgxp_new_generation();
}
bool pgxp_float_projection() { return settings.float_projection; }
void pgxp_set_tolerance(float t) { settings.tolerance = t; }
float pgxp_tolerance() { return settings.tolerance; }
void pgxp_set_position_fallback(int32_t on) { settings.position_fallback = on != 0; }
bool pgxp_position_fallback() { return settings.position_fallback; }
void pgxp_set_preserve_projection(int32_t on) { settings.preserve_projection = on != 0; }
bool pgxp_preserve_projection() { return settings.preserve_projection; }
void pgxp_set_culling(int32_t on) { settings.culling = on != 0; }
bool pgxp_culling() { return settings.culling; }

// The two options count only with pending set: (0, 1, 1) stores three falses.
void pgxp_set_mod_options(int32_t pending, int32_t cpu_mode, int32_t culling) {
    mod.pending = pending != 0;
    mod.cpu_mode = mod.pending && cpu_mode != 0;
    mod.culling = mod.pending && culling != 0;
}

int32_t pgxp_peek_mod_options(int32_t* cpu_mode, int32_t* culling) {
    if (cpu_mode) *cpu_mode = mod.cpu_mode;
    if (culling) *culling = mod.culling;
    return mod.pending;
}

// Reading empties the latch, so a second take returns 0.
int32_t pgxp_take_mod_options(int32_t* cpu_mode, int32_t* culling) {
    const int32_t pending = pgxp_peek_mod_options(cpu_mode, culling);
    mod = ModLatch{};
    return pending;
}

void pgxp_clear_mod_options() { pgxp_set_mod_options(0, 0, 0); }

int32_t pgxp_enable_requested() { return last_enable_request; }
int32_t pgxp_float_projection_requested() { return last_float_request; }
