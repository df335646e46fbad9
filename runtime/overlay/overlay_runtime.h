// The overlay runtime's start-up step: it owns the overlay cache root and hands it, with the
// game id, to the data-shard store (data_shards_set_store).
#pragma once

void overlay_runtime_init(const char* game_id);
