// The checks a shard passes before the dynamic loader maps it (mapping runs its constructors,
// so nothing of it may run before they pass): the file lies inside the canonical cache root, it
// and its folders up to the root belong to this user (or root) and are writable by nobody else,
// it has a valid manifest, and its ELF symbol table exports overlay_abi, overlay_init,
// overlay_flush_cycles and every manifest function. Refused shards are counted and left on disk.
#pragma once
#include <string>

#include "runtime/overlay/overlay_manifest.h"

// Why a shard was refused: the reason text, and the required export it lacks (empty when the
// refusal had another cause).
struct ShardRefusal {
    std::string why;
    std::string missing_export;
};
// Checks the shard and maps it from the checked descriptor. manifest may be null (then the
// sidecar is parsed here). Null with the reason in *refusal when a check or the mapping fails.
void* shard_vet_and_load(const char* path, const Manifest* manifest, ShardRefusal* refusal);
// The checks alone (true when the shard may be mapped).
bool shard_vet(const char* path, const Manifest* manifest, ShardRefusal* refusal);
uint64_t shard_refusals();
void shard_refusals_reset();
