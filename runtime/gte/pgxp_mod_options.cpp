// NOT YET BUILT: the precision-geometry set-up does not read these options yet; meanwhile they
// are only latched here.
#include "runtime/gte/pgxp_mod_options.h"

#include "runtime/core/seam_log.h"

PgxpModOptions pgxp_mod_options{};

int pgxp_set_mod_options(int pending, int cpu_mode, int culling) {
    seam_note("pgxp_set_mod_options");
    const int p = pending != 0;
    pgxp_mod_options = {p, p && cpu_mode, p && culling};
    return pgxp_mod_options.culling;
}
