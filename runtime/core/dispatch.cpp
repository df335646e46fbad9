/*
 * Finds the translated function for a game PC and runs it while the code in RAM still matches its
 * signatures. The query functions and game_dispatch_static share one lookup and differ only in the
 * signature check they ask for. They read the table pointers that dispatch_tables_set swaps.
 */
#include "runtime/core/dispatch.h"

#include "generated/translated_tables.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/vsync_query.h"

int32_t dispatch_depth;
bool bail_pending;
uint64_t bail_first;
uint64_t bail_resolved;
uint64_t bail_flattened;
uint32_t cps_code_linked;
uint32_t dispatch_tables_serial = 1;

namespace {

const BiosDispatchTable* bios_table = &generated_bios_table;
const GameDispatchTable* game_table = &generated_game_table;

enum class SigCheck { None, Primary, Alt };

// The row of a game PC, or null. Only the exact physical form of a row's PC matches.
const GameDispatchEntry* game_lookup(uint32_t pc, SigCheck check) {
    const GameDispatchTable& t = *game_table;
    if ((pc & 3) != 0) return nullptr;
    // Unsigned wrap turns an address below index_base into a huge offset, which the next test
    // refuses. With base 0x10000, pc 0x10008 gives offset 8 and index word 2.
    const uint32_t rel = (pc & 0x1FFFFFFF) - t.index_base;
    if (rel / 4 >= t.index_count) return nullptr;   // unsigned: also below the base
    const uint32_t i = t.index[rel / 4];
    if (i == 0 || i > t.row_count) return nullptr;
    const GameDispatchEntry* row = &t.rows[i - 1];
    // The mask above also brings 0x80010008 to the row of 0x10008; this comparison refuses it.
    if (row->pc != pc) return nullptr;
    if (check == SigCheck::None) return row;
    // Subtracting after the index test cannot wrap, as adding index and count could: with 10
    // signatures, index 8 and count 3 fail because 3 > 2.
    if (row->sig_count == 0 || row->sig_index > t.signature_count ||
        row->sig_count > t.signature_count - row->sig_index)
        return nullptr;
    const CodeSignature* sigs = t.signatures + row->sig_index;
    const int ok = check == SigCheck::Alt ? code_signature_matches_alt(sigs, row->sig_count)
                                          : code_signature_matches(sigs, row->sig_count);
    return ok ? row : nullptr;
}

}  // namespace

void dispatch_tables_set(const BiosDispatchTable* bios, const GameDispatchTable* game) {
    bios_table = bios ? bios : &generated_bios_table;
    game_table = game ? game : &generated_game_table;
    if (++dispatch_tables_serial == 0) dispatch_tables_serial = 1;
}

const BiosDispatchTable* bios_dispatch_table() { return bios_table; }
const GameDispatchTable* game_dispatch_table() { return game_table; }

bool guest_in_game_window(uint32_t pc) {
    return (pc & 0x1FFFF000) - game_table->window_lo < game_table->window_size;
}

bool game_code_intact(uint32_t pc) { return game_lookup(pc, SigCheck::Primary) != nullptr; }
bool game_code_intact_alt(uint32_t pc) { return game_lookup(pc, SigCheck::Alt) != nullptr; }
bool game_table_has_entry(uint32_t pc) { return game_lookup(pc, SigCheck::None) != nullptr; }

int game_dispatch_static(CpuContext* cpu, uint32_t pc) {
    const GameDispatchEntry* row = game_lookup(pc, SigCheck::Primary);
    if (row == nullptr) return 0;
    check_interrupts_if_moved(cpu, pc);
    // Set after the interrupt check, so it replaces whatever PC the check left.
    cpu->pc = row->resume_pc;
    if (vsync_query_hle_try(cpu, pc)) return 1;
    row->fn(cpu);
    return 1;
}

// The serial advances here instead of returning to 1, so results remembered from the earlier
// tables go stale.
void dispatch_reset() {
    dispatch_tables_set(nullptr, nullptr);
    dispatch_depth = 0;
    bail_pending = false;
    bail_first = bail_resolved = bail_flattened = 0;
}
