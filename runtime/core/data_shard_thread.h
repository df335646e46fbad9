// Data-shard capture and guest thread changes: a capture that spans a thread change is void.
#pragma once

void data_shard_poison_thread();
