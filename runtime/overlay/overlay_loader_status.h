// What the overlay loader and the autocompile job tell the crash report.
#pragma once
#include <cstdint>

struct OverlayLoaderStatus {
    uint32_t inprogress;   // guest PC of the overlay function running
    uint32_t load_freeze, resimulating, loads_allowed, active, valid_count, registered, regions_checked;
    uint32_t last_crc, last_file_found;
    uint64_t loads, invalidations, revalidations, stale_blocked, disp_native, disp_interp;
};

void overlay_loader_status(OverlayLoaderStatus* out);
const char* autocompile_degraded_reason();   // null while the job recorded no degradation (autocompile_config.cpp)
