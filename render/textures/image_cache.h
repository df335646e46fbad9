// Decoded-image caches of both session modes: what they share. Each mode keeps a byte-bounded
// map of slots (one per requested image) that a background thread fills: the asset-root
// loader (asset_image_cache.h) or the pack worker (pack_image_cache.h). The drawing thread
// only requests and fetches, never waits for a file.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "render/textures/texture_image.h"
#include "render/textures/texture_pack_records.h"

// Slot states, the same in both caches.
constexpr int32_t kImageSlotQueued = 0;
constexpr int32_t kImageSlotLoading = 1;
constexpr int32_t kImageSlotReady = 2;
constexpr int32_t kImageSlotFailed = 3;

constexpr size_t kImageRequestsWaitingMax = 32;    // requests waiting in a queue
constexpr uint64_t kImageFileBytesMax = 0x4000000;  // 64 MiB: the largest file read

// Holds one shared reference to a decoded image for as long as an ImageRef uses it.
struct ImageRefOwner {
    std::shared_ptr<const void> image;
};

// A decoded image lent to the drawing side. It stays valid after the cache evicts the image,
// until it is released.
struct ImageRef {
    const uint8_t* pixels = nullptr;  // first row, bytes R, G, B, A
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;  // width * 4
    ImageRefOwner* owner = nullptr;
};

// Frees the owner (dropping its reference) and zeroes the record.
void image_ref_release(ImageRef& ref);

// Reads a whole image file of 1 byte to 64 MiB. False (out empty) when the file cannot be read,
// is not a regular file or has a size outside that range.
bool image_file_read(const std::string& path, std::vector<uint8_t>& out);

inline const uint8_t* image_pixels(const DecodedPixels& image) { return image.rgba.data(); }
inline const uint8_t* image_pixels(const Image& image) { return reinterpret_cast<const uint8_t*>(image.rgba.data()); }

// 1 ready, -1 failed, 0 queued or loading.
template <class Slot>
int image_slot_result(const Slot& slot) {
    return slot.state == kImageSlotReady ? 1 : slot.state == kImageSlotFailed ? -1 : 0;
}

// Fetch from the slot of key: fills out and stamps the use clock when the slot is ready; -1
// when it failed or the owner cannot be allocated; 0 otherwise (absent, queued, loading).
template <class Map>
int image_cache_fetch(Map& cache, uint64_t key, uint64_t& clock, ImageRef& out) {
    const auto found = cache.find(key);
    if (found == cache.end()) return 0;
    auto& slot = found->second;
    if (slot.state == kImageSlotFailed) return -1;
    if (slot.state != kImageSlotReady || !slot.image) return 0;
    ImageRefOwner* owner = new (std::nothrow) ImageRefOwner{slot.image};
    if (!owner) return -1;
    slot.last_use = ++clock;
    out.pixels = image_pixels(*slot.image);
    out.width = slot.image->width;
    out.height = slot.image->height;
    out.stride = slot.image->width * 4;
    out.owner = owner;
    return 1;
}

// Records a queued slot for key with its file path, appends key to the queue and calls
// start() to start the loading thread when it is not running. False, with nothing recorded,
// when memory or the thread cannot be had; a later request then tries again.
template <class Map, class Start>
bool image_cache_record(Map& cache, std::deque<uint64_t>& queue, uint64_t key, const std::string& path, Start start) {
    try {
        auto& slot = cache[key];
        slot.key = key;
        slot.path = path;
        queue.push_back(key);
        start();
        return true;
    } catch (...) {
        cache.erase(key);
        if (!queue.empty() && queue.back() == key) queue.pop_back();
        return false;
    }
}

// Removes the ready slot with the smallest last_use (the first met wins a tie) and takes its
// bytes off held. False when no slot is ready.
template <class Map>
bool image_cache_evict_oldest_ready(Map& cache, uint64_t& held) {
    auto victim = cache.end();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->second.state != kImageSlotReady) continue;
        if (victim == cache.end() || it->second.last_use < victim->second.last_use) victim = it;
    }
    if (victim == cache.end()) return false;
    held -= victim->second.bytes;
    cache.erase(victim);
    return true;
}

// Evicts least recently used ready images until held is at most limit or none is left.
// Returns how many were evicted.
template <class Map>
uint64_t image_cache_shrink(Map& cache, uint64_t& held, uint64_t limit) {
    uint64_t evicted = 0;
    while (held > limit && image_cache_evict_oldest_ready(cache, held)) evicted++;
    return evicted;
}

// The end of a load, under the cache's lock: stores image in the slot of key when it fits the
// byte limit, evicting least recently used ready images to make room (counted in evictions);
// otherwise the slot fails. A slot removed meanwhile drops the image. An image larger than the
// whole limit fails at once instead of flushing the cache. True when stored.
template <class Map, class Ptr>
bool image_cache_store(Map& cache, uint64_t key, Ptr image, uint64_t limit, uint64_t& held, uint64_t& clock,
                       uint64_t& evictions) {
    auto it = cache.find(key);
    if (it == cache.end()) return false;
    const uint64_t size = image ? uint64_t(image->rgba.size()) * sizeof(image->rgba[0]) : 0;
    bool fits = image && size <= limit;
    while (fits && held + size > limit) {
        if (!image_cache_evict_oldest_ready(cache, held)) fits = false;
        else evictions++;
    }
    it = cache.find(key);  // eviction never removes this slot (it is loading), but look again
    if (!fits) {
        it->second.state = kImageSlotFailed;
        return false;
    }
    it->second.image = std::move(image);
    it->second.bytes = size;
    it->second.last_use = ++clock;
    it->second.state = kImageSlotReady;
    held += size;
    return true;
}

// The fields of one cache that its loading thread works on (all guarded by the cache's lock).
template <class Map>
struct ImageCacheView {
    Map& cache;
    std::deque<uint64_t>& queue;
    uint64_t& limit;      // byte limit
    uint64_t& held;       // bytes held by ready images
    uint64_t& clock;      // use clock
    uint64_t& evictions;  // evicted images
    bool& busy;           // a load runs with the lock released
};

// One load, entered and left with the cache's lock held through lock: takes the oldest queued
// key, and unless its slot is gone marks it loading, releases the lock while load(path, limit)
// reads and decodes the file (null on failure), then stores the result. True when stored.
template <class Map, class Load>
bool image_cache_load_next(const ImageCacheView<Map>& v, std::unique_lock<std::mutex>& lock, Load load) {
    const uint64_t key = v.queue.front();
    v.queue.pop_front();
    const auto found = v.cache.find(key);
    if (found == v.cache.end()) return false;
    std::string path;
    try {
        path = found->second.path;
    } catch (...) {
        found->second.state = kImageSlotFailed;
        return false;
    }
    found->second.state = kImageSlotLoading;
    const uint64_t budget = v.limit;
    v.busy = true;
    lock.unlock();

    auto image = load(path, budget);

    lock.lock();
    v.busy = false;
    return image_cache_store(v.cache, key, std::move(image), v.limit, v.held, v.clock, v.evictions);
}
