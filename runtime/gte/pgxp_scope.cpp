// Render-pass undo scope of the precision records: every record a pass touches is journalled
// before its first change and put back when the outermost scope closes, together with the
// register and side tables and the generation, so an extra pass leaves no trace.
#include <cstdlib>
#include <cstring>

#include "runtime/core/arenas.h"
#include "runtime/gte/pgxp_engine.h"

// Data flows from live records into a journal and back. The outermost pgxp_pass_begin copies the
// register and side tables whole and turns journalling on; from then on a memory or scratchpad
// record must reach pgxp_scope_journal before it is changed. The matching pgxp_pass_end writes the
// journal and the copies back. A change that could not be journalled sets a sticky overflow flag,
// which turns the end of the pass into a discard of all records. Word snapshots use the same
// journal, so they can be written back only inside a pass.
bool pgxp_scope_journalling = false;

namespace {

struct UndoEntry {   // 56 bytes
    PgxpValue* record;
    uint32_t bit;
    PgxpValue before;
};

// One bit per record, memory records first and scratchpad records after them; a set bit means the
// journal already holds that record.
constexpr uint32_t BITMAP_BITS = PGXP_MEMORY_RECORDS + PGXP_SCRATCH_RECORDS;
constexpr size_t BITMAP_BYTES = BITMAP_BITS / 8;   // 557088
constexpr size_t FIRST_CAPACITY = 0x10000;

struct Scope {
    uint32_t depth = 0;
    PgxpEngineSaved saved{};
    PgxpValue cpu[34], gte_data[32], gte_ctrl[32];
    PgxpSideEntry cpu_side[34], gd_side[32], gc_side[32];
    // The record table in use when the pass opened. If pgxp_memory differs later, bit indexes no
    // longer match and the pass counts as overflowed.
    PgxpValue* memory = nullptr;
    UndoEntry* journal = nullptr;
    size_t count = 0, capacity = 0;
    uint8_t* bitmap = nullptr;
    bool overflow = false;
};
Scope scope;
bool fail_growth = false;

// Capacity goes 0, 65536, 131072 and so on. On failure the old journal and capacity stay intact,
// so the entries already taken can still be undone.
bool grow() {
    const size_t want = scope.capacity ? scope.capacity * 2 : FIRST_CAPACITY;
    void* p = std::realloc(scope.journal, want * sizeof(UndoEntry));
    if (!p) return false;
    scope.journal = static_cast<UndoEntry*>(p);
    scope.capacity = want;
    return true;
}

}  // namespace

void pgxp_scope_fail_journal_growth(bool fail) { fail_growth = fail; }

bool pgxp_pass_open() { return scope.depth > 0; }

void pgxp_scope_mark_overflow() {
    if (scope.depth > 0) scope.overflow = true;
}

// Keeps only the first state seen per record. Memory record 13 maps to byte 1, mask 0x20; once
// that bit is set, later calls return early, so a value changed during the pass never replaces the
// original.
void pgxp_scope_journal(PgxpValue* r) {
    if (!scope.bitmap || pgxp_memory != scope.memory) {
        scope.overflow = true;
        return;
    }
    uint32_t bit;
    // Pointers outside both arrays, such as register records, are ignored because pgxp_pass_begin
    // copies those tables whole.
    if (r >= pgxp_scratch && r < pgxp_scratch + PGXP_SCRATCH_RECORDS)
        bit = PGXP_MEMORY_RECORDS + uint32_t(r - pgxp_scratch);
    else if (pgxp_memory && r >= pgxp_memory && r < pgxp_memory + PGXP_MEMORY_RECORDS)
        bit = uint32_t(r - pgxp_memory);
    else
        return;
    uint8_t& byte = scope.bitmap[bit >> 3];
    const uint8_t mask = uint8_t(1u << (bit & 7));
    if (byte & mask) return;
    if (fail_growth || (scope.count == scope.capacity && !grow())) {
        scope.overflow = true;
        return;
    }
    // The bit is set only after the entry is stored, so each set bit has an entry through which
    // pgxp_pass_end can clear it.
    scope.journal[scope.count++] = UndoEntry{r, bit, *r};
    byte |= mask;
}

void pgxp_journal_record(PgxpValue* r) {
    if (r && pgxp_scope_journalling) pgxp_scope_journal(r);
}

void pgxp_pass_begin() {
    // Nested passes only count: with begin, begin, end, end, just the first begin saves and just
    // the last end restores.
    if (scope.depth++ > 0) return;
    if (!scope.bitmap) {
        scope.bitmap = static_cast<uint8_t*>(std::calloc(BITMAP_BYTES, 1));
        if (!scope.bitmap) scope.overflow = true;
    }
    scope.memory = pgxp_memory;
    scope.count = 0;
    std::memcpy(scope.cpu, pgxp_cpu_regs, sizeof scope.cpu);
    std::memcpy(scope.gte_data, pgxp_gte_data, sizeof scope.gte_data);
    std::memcpy(scope.gte_ctrl, pgxp_gte_ctrl, sizeof scope.gte_ctrl);
    std::memcpy(scope.cpu_side, pgxp_cpu_side, sizeof scope.cpu_side);
    std::memcpy(scope.gd_side, pgxp_gte_data_side, sizeof scope.gd_side);
    std::memcpy(scope.gc_side, pgxp_gte_ctrl_side, sizeof scope.gc_side);
    scope.saved = pgxp_engine_save();
    pgxp_scope_journalling = true;
}

void pgxp_pass_end() {
    if (scope.depth == 0) return;
    if (--scope.depth > 0) return;
    pgxp_scope_journalling = false;
    for (size_t i = scope.count; i-- > 0;) {
        const UndoEntry& e = scope.journal[i];
        *e.record = e.before;
        // Clearing bit by bit leaves the bitmap all zero for the next pass without a sweep over
        // all 557088 bytes.
        scope.bitmap[e.bit >> 3] &= uint8_t(~(1u << (e.bit & 7)));
    }
    scope.count = 0;
    std::memcpy(pgxp_cpu_regs, scope.cpu, sizeof scope.cpu);
    std::memcpy(pgxp_gte_data, scope.gte_data, sizeof scope.gte_data);
    std::memcpy(pgxp_gte_ctrl, scope.gte_ctrl, sizeof scope.gte_ctrl);
    std::memcpy(pgxp_cpu_side, scope.cpu_side, sizeof scope.cpu_side);
    std::memcpy(pgxp_gte_data_side, scope.gd_side, sizeof scope.gd_side);
    std::memcpy(pgxp_gte_ctrl_side, scope.gc_side, sizeof scope.gc_side);
    pgxp_engine_restore(scope.saved);
    if (!scope.overflow && pgxp_memory == scope.memory) return;
    // Something was not journalled: discard every record rather than restore one wrongly.
    scope.overflow = false;
    // Must follow pgxp_engine_restore, which would otherwise put the old generation back.
    pgxp_new_generation();
}

// Abandons an open pass without undoing its changes. The bitmap is wiped whole because the entries
// that would clear its bits are dropped; both buffers stay allocated for reuse.
void pgxp_scope_reset() {
    scope.depth = 0;
    scope.count = 0;
    scope.overflow = false;
    pgxp_scope_journalling = false;
    if (scope.bitmap) std::memset(scope.bitmap, 0, BITMAP_BYTES);
    fail_growth = false;
}

namespace {
// The record of a word that may be captured: word-aligned, at most 0xBFFFFFFF; outside main RAM
// only the scratchpad and the allocated part of the private arena.
PgxpValue* snapshot_record(uint32_t address) {
    if ((address & 3) || address > 0xBFFFFFFFu) return nullptr;
    // Drops the top three address bits, so 0x80001000 and 0x00001000 both test as 0x1000.
    const uint32_t p = address & 0x1FFFFFFFu;
    const bool scratch = (address & 0x1FFFFC00u) == 0x1F800000u;
    const bool ram = p <= 0x7FFFFFu;
    const bool arena = p >= 0x800000u && p < 0x800000u + private_used;
    if (!scratch && !ram && !arena) return nullptr;
    return pgxp_memory_shadow_peek(address);
}

// Refused outside a pass, where nothing would undo the write, and for a snapshot from another
// generation.
bool restore(uint32_t address, uint32_t value, const PgxpWordSnapshot& s, bool need_value) {
    if (scope.depth == 0 || !s.valid || s.generation != pgxp_current_generation) return false;
    if (need_value && s.record.value != value) return false;
    PgxpValue* r = snapshot_record(address);
    if (!r) return false;
    pgxp_scope_journal(r);
    *r = s.record;
    return true;
}
}  // namespace

bool pgxp_word_snapshot(uint32_t address, uint32_t value, PgxpWordSnapshot* out) {
    PgxpValue* r = snapshot_record(address);
    if (!r || !out) return false;
    out->record = *r;
    out->generation = pgxp_current_generation;
    // Tells the caller whether the record was current and matched the word; restore does not test
    // it.
    out->live = pgxp_current(*r) && r->value == value;
    out->valid = true;
    return true;
}

bool pgxp_word_restore(uint32_t address, uint32_t value, const PgxpWordSnapshot& s) {
    return restore(address, value, s, true);
}

bool pgxp_word_restore_relaxed(uint32_t address, uint32_t value, const PgxpWordSnapshot& s) {
    return restore(address, value, s, false);
}
