// What the GPU asks of precision geometry when it draws: the precise position and depth kept for
// the guest word a packet vertex came from (from its memory record, else from the
// geometry-correction cache), the checks that the precise value still fits the integer one, the
// outcome counters and the diagnostic rings and readers.
#pragma once
#include <cstdint>

#include "runtime/gte/pgxp.h"

bool geometry_correction_enabled();

// 0 integer, 1 from the geometry-correction cache, 2 from the memory record. The outputs are
// always written (integer positions in 16.16 when 0). Address 0xFFFFFFFF: no source word.
int32_t pgxp_resolve_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* x16, int32_t* y16,
                            int32_t* z, bool quiet);
// The counting form used by polygon preparation.
int32_t pgxp_vertex_for_packet(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* px,
                               int32_t* py, int32_t* z);
// The quiet form used by command execution (result only).
int32_t pgxp_vertex_available(uint32_t address, uint32_t word, int32_t x, int32_t y);
// 0 accept, 1 integer-part reject, 2 tolerance reject.
int32_t pgxp_within_tolerance(int32_t x16, int32_t y16, int32_t x, int32_t y, uint32_t word, uint32_t flags);
// 1 when the word's record is current, describes value, has x, y and a non-zero depth.
int32_t pgxp_lookup_word(uint32_t address, uint32_t value, int32_t* x16, int32_t* y16, int32_t* z);
// The GPU's entry: 0 while geometry correction is suspended, else pgxp_lookup_word.
int32_t pgxp_lookup_vertex(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int32_t* z);
// Non-zero when a float projected vertex (x, y, z, w) was recorded for the word at address.
int32_t pgxp_lookup_float_vertex(uint32_t address, uint32_t word, float* out4);

// Outcome counters, for the process (216 bytes).
struct PgxpStats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject,
        depth_only, w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise, tri_mixed,
        tri_native, rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected, word_lookups,
        word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
};
static_assert(sizeof(PgxpStats) == 216, "statistics layout");
extern PgxpStats pgxp_stats;
void pgxp_stats_copy(PgxpStats* out);
void pgxp_count_triangle(int32_t precise_vertices);
void pgxp_count_rect(int32_t bypassed);   // a textured quad drawn as triangles (1) or as a rectangle (0)
void pgxp_count_nclip(int32_t disagree, int32_t corrected);

// One triangle drawn with geometry correction, for the precision diagnostics' triangle ring.
struct PgxpTriRecord {
    uint32_t frame;
    uint32_t source;      // guest address of the command
    uint8_t opcode;
    int32_t x[3], y[3];   // 16.16, with the drawing offset
};
// A ring slot (80 bytes): sequence, then the pass flag in byte 17.
struct PgxpTriRingEntry {
    uint64_t seq;
    uint32_t frame, source;
    uint8_t opcode, pass, pad[2];
    int32_t x[3], y[3];
    uint8_t rest[36];
};
static_assert(sizeof(PgxpTriRingEntry) == 80, "triangle ring entry layout");
constexpr uint32_t PGXP_TRI_RING = 0x10000;
void pgxp_tri_ring_push(const PgxpTriRecord& r);
uint64_t pgxp_tri_ring_view(const PgxpTriRingEntry** base, uint32_t* capacity);

// A word lookup that did not hit (24 bytes).
struct PgxpMissRingEntry {
    uint64_t seq;
    uint32_t address, packet_word, shadow_value;
    uint8_t flags, live, reason, pad;   // reason: 1 untracked, 2 mismatch, 3 partial, 4 no_z
};
static_assert(sizeof(PgxpMissRingEntry) == 24, "miss ring entry layout");
constexpr uint32_t PGXP_MISS_RING = 8192;
uint64_t pgxp_miss_ring_view(const PgxpMissRingEntry** base, uint32_t* capacity);
struct PgxpStoreRingEntry;
uint64_t pgxp_store_ring_view(const PgxpStoreRingEntry** base, uint32_t* capacity);

// Record reader for the debug commands: space 0 memory (by address), 1 CPU register 0..33,
// 2 GTE data register 0..31. Answers 0 for any other space or key.
int32_t pgxp_shadow_read(uint32_t space, uint32_t key, int32_t* live, uint32_t* value, uint32_t* flags,
                         int32_t* x16, int32_t* y16, int32_t* z);

// Screen-register readers and writers.
bool pgxp_sxy_position(uint32_t i, int32_t* x16, int32_t* y16);
bool pgxp_sxy_position_checked(uint32_t i, uint32_t word, bool match, int32_t* x16, int32_t* y16);
bool pgxp_sxy_float_vertex(uint32_t i, uint32_t value, float* out4);
void pgxp_sxy_get(uint32_t i, uint32_t* value, int32_t* x16, int32_t* y16, int32_t* z, int32_t* live);
void pgxp_sxy_set(uint32_t i, uint32_t value, int32_t x16, int32_t y16, int32_t z, int32_t live);

// Tests install fakes for the GPU's lookups here; the power-on entries are empty, so the real
// lookups answer. Nothing in the program sets them.
struct PgxpSeamAnswers {
    bool geometry_correction;   // report geometry correction on without the cache
    int32_t (*lookup_vertex)(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int32_t* z);
    int32_t (*vertex_for_packet)(uint32_t address, uint32_t word, int32_t x, int32_t y,
                                 int32_t* px, int32_t* py, int32_t* z);
    int32_t (*lookup_float_vertex)(uint32_t address, uint32_t word, float* out4);
    void (*tri_ring_push)(const PgxpTriRecord& r);
};
extern PgxpSeamAnswers pgxp_seam;
void pgxp_seam_reset();   // no fakes; the precision engine back at power-on

// The last values the GPU's correction switches handed to pgxp_enable and
// pgxp_set_float_projection.
int32_t pgxp_enable_requested();
int32_t pgxp_float_projection_requested();

// Address tags: the last word-aligned address in 0x800F0000..0x800F7FFC noted, and one slot per
// kind ('CODE', 'GLOW', 'BOX_' as little-endian words). Each note answers address & ~0x7FFC.
uint32_t addr_tag_note(uint32_t address);
uint32_t addr_tag_note_kind(uint32_t address, uint32_t kind);
uint32_t addr_tag_pick();        // CODE, else GLOW, else BOX_, else the last address
uint32_t addr_tag_note2(uint32_t address);   // a second, independent last address
uint32_t addr_tag_last2();
