/*
 * Returns the precision modules to their reset state and builds test records. A record carries the
 * generation in force when it is built, so build it after any reset or generation change.
 */
#include "precision_testlib.h"

#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/nclip.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/texcorr.h"
#include "runtime/gte/widescreen_engine.h"

void precision_power_on() {
    pgxp_seam_reset();   // also the engine
    geometry_correction_reset();
    texcorr_reset();
    texcorr_seam_reset();
    nclip_reset();
    ws_reset();
}

PgxpValue precise_record(uint32_t value, int32_t x16, int32_t y16, uint16_t z, uint16_t flags) {
    PgxpValue r{};
    r.x16 = x16;
    r.y16 = y16;
    r.z = z;
    r.flags = flags;
    r.value = value;
    r.generation = pgxp_generation();
    return r;
}
