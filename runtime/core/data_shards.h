// Data shards (memoised guest routines): the capture flag the load fast paths test.
#pragma once

extern bool shard_recording;   // set while a data-shard capture records
