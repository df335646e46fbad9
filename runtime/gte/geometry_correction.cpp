// Geometry-correction cache and its undo scope.
#include "runtime/gte/geometry_correction.h"

#include <cstdlib>
#include <cstring>

#include "platform/big_block.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/nclip.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/widescreen_gpu.h"

namespace {

// Caches precise screen positions in a table of 2048 by 2048 cells indexed by the packed integer
// position. A cell counts only while its generation equals the current one, so raising that number
// empties the table without touching it. Suspending stops recording and lookup, and an
// invalidation that arrives meanwhile waits for the outermost resume. Inside a render pass the
// first change to a cell is journalled, and the outermost pass end writes the old cells back.
constexpr uint32_t CELLS = 0x400000;
constexpr size_t CACHE_BYTES = size_t(CELLS) * sizeof(GeometryCacheCell);
constexpr size_t FIRST_CAPACITY = 0x4000;

struct JournalEntry {   // 24 bytes
    GeometryCacheCell* cell;
    GeometryCacheCell before;
};

struct Cache {
    GeometryCacheCell* cells = nullptr;
    bool enabled = false;
    // Starts at 1 so that zeroed cells, which carry generation 0, do not match.
    uint32_t generation = 1;
    uint32_t depth = 0;
    bool pending = false;
    uint32_t lookups = 0, hits = 0, miss_unrecorded = 0, miss_ambiguous = 0;
};
Cache cache;

struct Scope {
    uint32_t depth = 0;
    uint32_t saved_generation = 0, saved_depth = 0;
    bool saved_pending = false;
    GeometryCacheCell* saved_cells = nullptr;
    JournalEntry* journal = nullptr;
    size_t count = 0, capacity = 0;
    uint8_t* bitmap = nullptr;   // one bit per cell
    // Set when a change could not be journalled; pass end then starts a new generation, because
    // the restored table would be incomplete.
    bool overflow = false;
};
Scope scope;

void new_generation() {
    // At the top value the table is wiped before the count restarts at 1, otherwise cells left
    // from early generations would match again.
    if (cache.generation == 0xFFFFFFFFu) {
        if (cache.cells) big_block_zero(cache.cells, CACHE_BYTES);
        cache.generation = 1;
    } else {
        ++cache.generation;
    }
}

// Both halves of the word are signed: 0x0002FFFF is x = -1, y = 2, giving index 1026 * 2048 + 1023
// = 2102271. Positions outside the table are refused, not clamped.
bool cell_index(uint32_t word, uint32_t* index) {
    const int32_t x = int16_t(word & 0xFFFF), y = int16_t(word >> 16);
    if (x < -1024 || x > 1023 || y < -1024 || y > 1023) return false;
    *index = uint32_t(y + 1024) * 2048u + uint32_t(x + 1024);
    return true;
}

// Must run before the cell is written, as it copies the present content. The bitmap lets later
// changes to the same cell skip the journal, since only the value from before the pass is needed.
void journal(GeometryCacheCell* cell) {
    if (cache.cells != scope.saved_cells || !scope.bitmap) {
        scope.overflow = true;
        return;
    }
    const uint32_t i = uint32_t(cell - cache.cells);
    uint8_t& byte = scope.bitmap[i >> 3];
    const uint8_t mask = uint8_t(1u << (i & 7));
    if (byte & mask) return;
    if (scope.count == scope.capacity) {
        const size_t want = scope.capacity ? scope.capacity * 2 : FIRST_CAPACITY;
        // The result goes to a local first: if growing fails, the old journal stays valid and pass
        // end can still undo what it holds.
        void* p = std::realloc(scope.journal, want * sizeof(JournalEntry));
        if (!p) {
            scope.overflow = true;
            return;
        }
        scope.journal = static_cast<JournalEntry*>(p);
        scope.capacity = want;
    }
    scope.journal[scope.count++] = JournalEntry{cell, *cell};
    // Set only once the entry is stored, because pass end clears bits by walking the entries.
    byte |= mask;
}

bool lookup(uint32_t word, int32_t* x16, int32_t* y16, bool count) {
    if (!cache.cells || !cache.enabled || cache.depth > 0) return false;
    uint32_t i;
    if (!cell_index(word, &i)) return false;
    if (count) cache.lookups++;
    const GeometryCacheCell& c = cache.cells[i];
    if (c.generation != cache.generation) {
        if (count) cache.miss_unrecorded++;
        return false;
    }
    if (c.ambiguous) {
        if (count) cache.miss_ambiguous++;
        return false;
    }
    if (count) cache.hits++;
    *x16 = c.x16;
    *y16 = c.y16;
    return true;
}

}  // namespace

void pgxp_update_enable() {
    const bool on = gpu_texture_correction() || geometry_correction_enabled() || ws_precise_nclip() ||
                    gpu_projection_correction();
    pgxp_enable(on ? 1 : 0);
}

void geometry_correction_enable(bool on) {
    cache.enabled = on;
    cache.lookups = cache.hits = cache.miss_unrecorded = cache.miss_ambiguous = 0;
    if (on && !cache.cells) {
        cache.cells = static_cast<GeometryCacheCell*>(big_block_reserve(CACHE_BYTES));
        if (!cache.cells) cache.enabled = false;
    }
    nclip_forget_last();
    new_generation();
    // Comes last because the decision reads cache.enabled, which a failed reservation above may
    // have turned off again.
    pgxp_update_enable();
}

bool geometry_correction_enabled() { return cache.enabled || pgxp_seam.geometry_correction; }

void geometry_correction_counters(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded, uint32_t* ambiguous) {
    if (lookups) *lookups = cache.lookups;
    if (hits) *hits = cache.hits;
    if (unrecorded) *unrecorded = cache.miss_unrecorded;
    if (ambiguous) *ambiguous = cache.miss_ambiguous;
}

uint32_t geometry_correction_hits() { return cache.hits; }
uint32_t geometry_cache_generation() { return cache.generation; }
void geometry_cache_set_generation(uint32_t g) { cache.generation = g; }

bool geometry_cache_lookup(uint32_t word, int32_t* x16, int32_t* y16) { return lookup(word, x16, y16, true); }
bool geometry_cache_peek(uint32_t word, int32_t* x16, int32_t* y16) { return lookup(word, x16, y16, false); }

void geometry_cache_record(uint32_t word, int64_t x64, int64_t y64) {
    if (cache.depth > 0 || gte_enhancements_suspended() || !cache.enabled || !cache.cells ||
        !pgxp_position_fallback())
        return;
    const int32_t x = int16_t(word & 0xFFFF), y = int16_t(word >> 16);
    if (x < -1023 || x > 1022 || y < -1023 || y > 1022) return;   // saturated edges are never recorded
    GeometryCacheCell& c = cache.cells[uint32_t(y + 1024) * 2048u + uint32_t(x + 1024)];
    const int32_t px = int32_t(x64), py = int32_t(y64);
    // The first position recorded in a generation claims the cell. An equal one later changes
    // nothing; a different one, say x 100.5 after 100.25, marks the cell ambiguous, and lookups
    // refuse it until the generation changes.
    if (c.generation != cache.generation) {
        if (scope.depth > 0) journal(&c);
        c = GeometryCacheCell{px, py, cache.generation, 0};
    } else if ((c.x16 != px || c.y16 != py) && !c.ambiguous) {
        if (scope.depth > 0) journal(&c);
        c.ambiguous = 1;
    }
}

void geometry_correction_suspend() {
    // Only the outermost suspend clears the flag, so a nested one keeps an invalidation that is
    // already waiting.
    if (cache.depth++ == 0) cache.pending = false;
    pgxp_suspend();
}

void geometry_correction_resume() {
    // An unmatched resume is ignored here, before it can reach pgxp_resume or wrap the depth below
    // zero.
    if (cache.depth == 0) return;
    pgxp_resume();
    if (--cache.depth == 0 && cache.pending) {
        cache.pending = false;
        nclip_forget_last();
        new_generation();
    }
}

bool geometry_correction_suspended() { return cache.depth > 0; }

void geometry_invalidate_all() {
    pgxp_invalidate_all();
    if (cache.depth > 0) {
        cache.pending = true;
        return;
    }
    new_generation();
    nclip_forget_last();
}

void geometry_pass_begin() {
    pgxp_pass_begin();
    // Nested passes share the outermost snapshot and journal; only pgxp_pass_begin runs at each
    // level.
    if (scope.depth++ > 0) return;
    // Allocated once and kept for later passes. If it stays null, journal() flags an overflow.
    if (!scope.bitmap && cache.cells) scope.bitmap = static_cast<uint8_t*>(std::calloc(CELLS / 8, 1));
    scope.count = 0;
    scope.saved_generation = cache.generation;
    scope.saved_cells = cache.cells;
    scope.saved_depth = cache.depth;
    scope.saved_pending = cache.pending;
}

void geometry_pass_end() {
    if (scope.depth > 0 && --scope.depth == 0) {
        for (size_t i = scope.count; i-- > 0;) {
            const JournalEntry& e = scope.journal[i];
            *e.cell = e.before;
            const uint32_t k = uint32_t(e.cell - scope.saved_cells);
            // Clearing bit by bit leaves the bitmap empty for the next pass without wiping all 512
            // KiB.
            scope.bitmap[k >> 3] &= uint8_t(~(1u << (k & 7)));
        }
        scope.count = 0;
        // Also undoes any suspend or resume left unbalanced inside the pass.
        cache.depth = scope.saved_depth;
        cache.pending = scope.saved_pending;
        if (scope.overflow) {
            scope.overflow = false;
            nclip_forget_last();
            new_generation();
        } else if (cache.cells == scope.saved_cells && cache.generation >= scope.saved_generation) {
            // Makes the cells from before the pass match again even if an invalidation raised the
            // number meanwhile, for example from 7 to 8. Cells written under 8 have just been
            // restored from the journal.
            cache.generation = scope.saved_generation;
        } else {
            nclip_forget_last();
            new_generation();
        }
    }
    pgxp_pass_end();
}

void geometry_correction_reset() {
    cache.enabled = false;
    cache.generation = 1;
    cache.depth = 0;
    cache.pending = false;
    cache.lookups = cache.hits = cache.miss_unrecorded = cache.miss_ambiguous = 0;
    // Needed because the generation returns to 1, where cells from the earlier generation 1 would
    // otherwise match.
    if (cache.cells) big_block_zero(cache.cells, CACHE_BYTES);
    scope.depth = 0;
    scope.count = 0;
    scope.overflow = false;
    // The journal count was dropped without walking its entries, so their bits must be cleared
    // here.
    if (scope.bitmap) std::memset(scope.bitmap, 0, CELLS / 8);
}
