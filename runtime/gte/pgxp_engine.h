// What the precision engine's files share beyond pgxp.h: the store ring and the undo scope hooks.
#pragma once
#include <cstdint>

#include "runtime/gte/pgxp.h"

// One tracked store (40 bytes).
struct PgxpStoreRingEntry {
    uint64_t seq;
    uint32_t frame, pc, address, value;
    uint8_t opcode, reg, src_live, pad;
    uint16_t src_flags, dst_flags;
    int32_t x16, y16;
};
static_assert(sizeof(PgxpStoreRingEntry) == 40, "store ring entry layout");
constexpr uint32_t PGXP_STORE_RING = 0x40000;

extern bool pgxp_cpu_mode_on;   // the cpu_mode setting, read in line by the hooks
extern PgxpStoreRingEntry* pgxp_store_ring;   // null until the first enable
extern uint64_t pgxp_store_seq;
void pgxp_store_ring_append(uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg, const PgxpValue* src,
                            const PgxpValue& dst);

// Plain record for v in the current generation (float_vertex kept).
inline void pgxp_plain(PgxpValue& r, uint32_t v) {
    r.x16 = 0;
    r.y16 = 0;
    r.z = 0;
    r.flags = 0;
    r.value = v;
    r.generation = pgxp_current_generation;
}

// dst = src after the value check of src against v when src is current, else plain(v).
inline void pgxp_inherit(PgxpValue& dst, PgxpValue& src, uint32_t v) {
    if (pgxp_current(src)) {
        pgxp_value_check(src, v);
        if (&dst != &src) dst = src;
    } else {
        pgxp_plain(dst, v);
    }
}

// Undo-scope journal of the precision records (pgxp_scope.cpp).
extern bool pgxp_scope_journalling;   // a scope is open
void pgxp_scope_journal(PgxpValue* record);
void pgxp_scope_mark_overflow();
void pgxp_scope_reset();

// Engine internals the scope restores.
struct PgxpEngineSaved {
    uint32_t generation, depth;
    bool pending;
};
PgxpEngineSaved pgxp_engine_save();
void pgxp_engine_restore(const PgxpEngineSaved& s);
void pgxp_new_generation();   // pending while suspended

void pgxp_scope_fail_journal_growth(bool fail);   // test hook: journalling fails as a failed allocation does
