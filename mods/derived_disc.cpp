// NOT YET BUILT: the mod runtime has no derived disc. Nothing is served, mapped or patched,
// limits pass through and no track is appended or replaced, until the mod runtime replaces
// these bodies.
#include "mods/derived_disc.h"

int derived_disc_raw_sector(int32_t, uint8_t*, uint32_t, int32_t*) { return 0; }
int derived_disc_read(int32_t, int, uint8_t*, uint32_t) { return 0; }
int derived_disc_read_sector(int32_t, int, uint8_t*, uint32_t) { return 0; }
uint32_t derived_disc_sector_limit(uint32_t n) { return n; }
uint32_t derived_disc_size() { return 0; }
uint32_t derived_disc_track_count() { return 0; }
uint32_t derived_disc_track_info(uint32_t) { return 0; }
