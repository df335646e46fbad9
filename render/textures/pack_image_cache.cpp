// Pack image cache: requests, fetches, the byte limit and the worker's load step.
#include "render/textures/pack_image_cache.h"

#include <cstring>
#include <string>
#include <vector>

#include "render/textures/pack_worker.h"

namespace {

// Reads and decodes one replacement file within the decoded budget; null on any failure.
std::shared_ptr<Image> load_pack_image(const std::string& path, uint64_t budget) {
    // The worker thread runs this through image_cache_load_next, so an exception is turned into a
    // null result here instead of ending the thread.
    try {
        std::vector<uint8_t> bytes;
        if (!image_file_read(path, bytes)) return nullptr;
        DecodedPixels pixels;
        std::string error;
        if (!texture_image_decode(bytes.data(), bytes.size(), budget, pixels, error)) return nullptr;
        // Swapping with an empty vector frees the file's memory before the final pixels are
        // allocated, which lowers the peak; clear() may keep the capacity.
        std::vector<uint8_t>().swap(bytes);
        auto image = std::make_shared<Image>();
        image->rgba.resize(size_t(pixels.width) * pixels.height);
        // The length comes from the decoder, so the copy relies on pixels.rgba being no larger
        // than the width times height elements just allocated.
        std::memcpy(image->rgba.data(), pixels.rgba.data(), pixels.rgba.size());
        image->width = pixels.width;
        image->height = pixels.height;
        return image;
    } catch (...) {
        return nullptr;  // out of memory: the slot fails
    }
}

// The 512-slot rule: drops the ready or failed slot used longest ago (the first met wins a
// tie). False when every slot is queued or loading.
bool drop_oldest_settled(TexturePack& pack) {
    // The caller holds worker_mutex. This scan frees a slot, not bytes to meet the limit, and does
    // not count in decode_evictions.
    auto victim = pack.image_cache.end();
    for (auto it = pack.image_cache.begin(); it != pack.image_cache.end(); ++it) {
        const int32_t state = it->second.state;
        if (state != kImageSlotReady && state != kImageSlotFailed) continue;
        if (victim == pack.image_cache.end() || it->second.last_use < victim->second.last_use) victim = it;
    }
    if (victim == pack.image_cache.end()) return false;
    // Must precede the erase, which destroys the slot that holds the byte count.
    pack.decoded_bytes -= victim->second.bytes;
    pack.image_cache.erase(victim);
    return true;
}

}  // namespace

int texpack_request_image(TexturePack* pack, uint64_t entry) {
    // Entry numbers start at 1, so entry 1 is entries[0]. Zero is tested first because 0 - 1 would
    // wrap.
    if (!pack || entry == 0 || entry > pack->entries.size() || pack->entries[entry - 1].ambiguous) return -1;

    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    // An existing slot is answered before the limits are looked at, so a full queue does not hide
    // a loaded image. The new last_use also protects it from drop_oldest_settled for longer.
    const auto found = pack->image_cache.find(entry);
    if (found != pack->image_cache.end()) {
        found->second.last_use = ++pack->cache_clock;
        return image_slot_result(found->second);
    }
    if (pack->replacement_cache_bytes_max == 0) return -1;
    // 0 rather than -1, so the caller may ask again later. Testing this before the slot count
    // avoids dropping an image for a request that cannot be queued.
    if (pack->load_queue.size() >= kImageRequestsWaitingMax) return 0;
    if (pack->image_cache.size() >= kPackImageSlotsMax && !drop_oldest_settled(*pack)) return 0;
    const std::string& path = pack->entries[entry - 1].path;
    // The callback starts the worker, which requires worker_mutex to be held; the lock above
    // covers it.
    if (!image_cache_record(pack->image_cache, pack->load_queue, entry, path, [pack] { texpack_start_worker(*pack); }))
        return -1;
    pack->worker_wake.notify_one();
    return 0;
}

int texpack_fetch_image(TexturePack* pack, uint64_t entry, ImageRef& out) {
    out = ImageRef{};
    if (!pack) return -1;
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    return image_cache_fetch(pack->image_cache, entry, pack->cache_clock, out);
}

void texpack_image_ref_release(ImageRef& ref) { image_ref_release(ref); }

void texpack_set_image_budget(TexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    // One lock covers both the new limit and the eviction, so the worker cannot see the limit
    // changed and the cache not yet shrunk.
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    pack->replacement_cache_bytes_max = bytes;
    pack->decode_evictions += image_cache_shrink(pack->image_cache, pack->decoded_bytes, bytes);
}

void texpack_load_next(TexturePack& pack, std::unique_lock<std::mutex>& lock) {
    const ImageCacheView<decltype(pack.image_cache)> view{pack.image_cache, pack.load_queue,
                                                          pack.replacement_cache_bytes_max, pack.decoded_bytes,
                                                          pack.cache_clock, pack.decode_evictions, pack.load_busy};
    if (image_cache_load_next(view, lock, load_pack_image)) pack.decoded_images++;
    // Sent after failures too: texpack_wait_worker_idle has to recheck its condition whenever a
    // load ends, not only when one succeeds.
    pack.worker_idle.notify_all();
}
