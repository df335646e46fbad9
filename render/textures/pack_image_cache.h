// Pack image cache: decoded replacement images of a texture pack, keyed by 1-based replacement
// entry number, loaded by the pack's worker thread (pack_worker.h) when it has no dump to write.
// At most 512 slots; requests and fetches come from the drawing thread and never wait.
#pragma once
#include <cstdint>
#include <mutex>

#include "render/textures/image_cache.h"
#include "render/textures/texture_pack.h"

constexpr size_t kPackImageSlotsMax = 512;

// 1 ready, 0 queued or in progress (or not queued now), -1 refused (no pack, entry 0 or out of
// range, ambiguous entry, loading switched off) or failed.
int texpack_request_image(TexturePack* pack, uint64_t entry);
// 1 with out filled, 0 not ready, -1 failed. out is zeroed first.
int texpack_fetch_image(TexturePack* pack, uint64_t entry, ImageRef& out);
void texpack_image_ref_release(ImageRef& ref);
// Sets the byte limit and evicts least recently used images down to it. A null pack is ignored.
void texpack_set_image_budget(TexturePack* pack, uint64_t bytes);
// The worker's load step, entered and left with worker_mutex held through lock: loads the
// oldest queued request with the lock released and stores the result.
void texpack_load_next(TexturePack& pack, std::unique_lock<std::mutex>& lock);
