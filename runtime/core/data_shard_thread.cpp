// NOT YET BUILT: data shards do not capture yet, so there is nothing to poison.
#include "runtime/core/data_shard_thread.h"

void data_shard_poison_thread() {}
