// NOT YET BUILT: data shards are absent, so shard_recording stays clear and the bus never calls
// these; they record nothing.
#include "runtime/core/data_shard_hooks.h"

void data_shard_note_read(uint32_t, uint32_t) {}
void data_shard_note_write(uint32_t, uint32_t) {}
void data_shard_poison_dma() {}
