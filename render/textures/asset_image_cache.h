// Asset-root image cache: decoded images of the asset root's numeric PNG files, keyed by
// (upload CRC-32 << 32) | palette CRC-32, loaded by the tracker's loader thread. Requests and
// fetches come from the drawing thread and never wait for a file.
#pragma once
#include <cstdint>

#include "render/textures/image_cache.h"
#include "render/textures/upload_tracker.h"

// 1 ready, 0 queued or in progress (or not queued now because 32 requests wait), -1 refused
// (no tracker, unknown or ambiguous key, loading switched off) or failed.
int asset_root_request_image(UploadTracker* t, uint32_t key_hi, uint32_t key_lo);
// 1 with out filled, 0 not ready, -1 failed. out is zeroed first.
int asset_root_fetch_image(UploadTracker* t, uint32_t key_hi, uint32_t key_lo, ImageRef& out);
void asset_image_ref_release(ImageRef& ref);
// Sets the byte limit and evicts least recently used images down to it. 0 switches loading off.
void asset_root_set_image_budget(UploadTracker* t, uint64_t bytes);
// Body of the loader thread: loads queued requests until the tracker stops it.
void asset_image_loader_main(UploadTracker* t);

// Tests: waits until no request is queued and the loader is between loads.
void asset_root_wait_idle(UploadTracker* t);
// Tests: how many images reached the decoder since the program started.
uint64_t asset_image_decoder_calls();
