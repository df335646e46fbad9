// NOT YET BUILT: the overlay runtime has no cache root yet, so it sets no data-shard store and
// shards stay in memory. When it lands it calls data_shards_set_store(cache root, game id).
#include "runtime/overlay/overlay_runtime.h"

#include "runtime/core/seam_log.h"

void overlay_runtime_init(const char*) { seam_note("overlay_runtime_init"); }
