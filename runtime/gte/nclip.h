// NCLIP: the winding of the three screen-FIFO points, whose sign tells front from back faces.
// With precision geometry the precise NCLIP may replace a wrong integer sign (precise culling),
// and the sign of the NCLIP on unclamped, widened positions is kept for widescreen branch sites.
#pragma once
#include <cstdint>

#include "runtime/gte/gte_regs.h"

// MAC0 = SX0*SY1 + SX1*SY2 + SX2*SY0 - SX0*SY2 - SX1*SY0 - SX2*SY1 with the MAC0 overflow flags.
void gte_nclip(GteRegs& r);

// The precise NCLIP of the three screen registers (2^32 units per pixel squared).
bool pgxp_precise_nclip(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* value);

// Widened sign of the latest (wide) and the one before (exact) NCLIP for value.
bool nclip_last_wide_result(int32_t value, int32_t* sign);
bool nclip_last_exact_result(int32_t value, int32_t* sign);
int32_t nclip_sign_at_site(int32_t value, uint32_t site);   // for native overlay code
void nclip_forget_last();          // a new geometry-correction cache generation
void nclip_set_exact(bool on);
bool nclip_exact();

// One statistics entry (20 bytes); key 0 marks an empty entry.
struct NclipStatEntry {
    uint32_t key, calls, second, third, last_frame;
};
constexpr int NCLIP_STAT_ENTRIES = 256;
void nclip_stats_counters(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int32_t nclip_stats_funcs(NclipStatEntry* out, int32_t max);
int32_t nclip_stats_sites(NclipStatEntry* out, int32_t max);
void nclip_stats_overflows(uint32_t* funcs, uint32_t* sites);
void nclip_stats_reset();          // empties both tables (the process counters stay)
void nclip_reset();                // power-on
