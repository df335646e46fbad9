/*
 * Copies flags and counters from the candidate, dispatch, freeze, loader and netplay code into one
 * flat record. Values are read one after another, with no lock taken here, into a local that
 * starts zeroed; out is written in a single assignment at the end.
 */
#include "runtime/overlay/overlay_loader_status.h"

#include "runtime/overlay/overlay_candidates.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/overlay/overlay_freeze.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/savestate/session_frontend.h"

void overlay_loader_status(OverlayLoaderStatus* out) {
    if (out == nullptr) return;
    const OverlayCandidateStats& c = overlay_candidate_stats();
    const OverlayDispatchStats& d = overlay_dispatch_stats();
    OverlayLoaderStatus s{};
    s.inprogress = overlay_in_progress_get();
    s.load_freeze = overlay_loading_frozen() ? 1 : 0;
    s.resimulating = netplay_resimulating() ? 1 : 0;
    // Either a freeze or a resimulation alone gives 0. The flags captured just above are tested,
    // so the three fields agree.
    s.loads_allowed = !s.load_freeze && !s.resimulating ? 1 : 0;
    s.active = overlay_runtime_initialised() ? 1 : 0;
    s.valid_count = uint32_t(c.registered);
    s.registered = uint32_t(c.registered);
    s.regions_checked = uint32_t(overlay_regions_checked());
    s.last_crc = c.last_crc;
    s.last_file_found = c.file_found;
    s.loads = overlay_loader_stats().loads;
    s.invalidations = c.invalidations;
    s.revalidations = c.revalidations;
    s.stale_blocked = c.stale_blocked;
    s.disp_native = d.dispatch_native;
    s.disp_interp = d.dispatch_interp_fallback;
    *out = s;
}
