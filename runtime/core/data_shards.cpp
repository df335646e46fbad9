// NOT YET BUILT: data shards are absent; no capture ever records until they replace this file.
#include "runtime/core/data_shards.h"

bool shard_recording = false;
