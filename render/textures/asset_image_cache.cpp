// Asset-root image cache and its loader thread.
#include "render/textures/asset_image_cache.h"

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/thread_priority.h"

namespace {

// Serves replacement images to the drawing thread from a cache held in the tracker, while one
// background thread reads and decodes the files. A request looks its key up in the tracker's image
// table, queues it and wakes the loader, which it starts on first need. The loader hands
// load_asset_image to the shared cache code for queued keys, and a later fetch collects the
// pixels. Cache, queue, byte limit and loader flags are shared between the threads, so the
// functions here touch them with image_mutex held.
std::atomic<uint64_t> g_decoder_calls{0};

uint64_t key_of(uint32_t hi, uint32_t lo) { return (uint64_t(hi) << 32) | lo; }

// Reads and decodes one file; null when it cannot be read or decoded. The header is read first
// so that an image larger than the byte limit (or than 16M pixels) is refused before any pixel
// memory is reserved; WebP files are not decoded in this mode.
std::shared_ptr<DecodedImage> load_asset_image(const std::string& path, uint64_t budget) {
    try {
        std::vector<uint8_t> bytes;
        if (!image_file_read(path, bytes)) return nullptr;
        TextureImageInfo info;
        std::string error;
        if (!texture_image_probe(bytes.data(), bytes.size(), budget, info, error) || info.format == 2) return nullptr;
        // Counted after the probe has passed, so refused files do not show up here. Relaxed order
        // is enough because no other data depends on the counter.
        g_decoder_calls.fetch_add(1, std::memory_order_relaxed);
        auto image = std::make_shared<DecodedImage>();
        if (!texture_image_decode(bytes.data(), bytes.size(), budget, *image, error)) return nullptr;
        return image;
    } catch (...) {
        return nullptr;  // out of memory: the slot fails
    }
}

}  // namespace

int asset_root_request_image(UploadTracker* t, uint32_t key_hi, uint32_t key_lo) {
    if (!t || t->images.empty()) return -1;
    const uint64_t key = key_of(key_hi, key_lo);
    // The table is read before image_mutex is taken, so nothing may insert into it or erase from
    // it while requests can arrive.
    const auto file = t->images.find(key);
    if (file == t->images.end() || file->second.ambiguous) return -1;

    std::lock_guard<std::mutex> lock(t->image_mutex);
    const auto found = t->image_cache.find(key);
    if (found != t->image_cache.end()) {
        if (found->second.state == kImageSlotReady) found->second.last_use = ++t->image_clock;
        return image_slot_result(found->second);
    }
    if (t->image_bytes_max == 0) return -1;
    // The key is not recorded in this case, so the caller must ask again; the 0 looks the same as
    // for a queued image.
    if (t->request_queue.size() >= kImageRequestsWaitingMax) return 0;
    const bool recorded = image_cache_record(t->image_cache, t->request_queue, key, file->second.image_path, [t] {
        if (t->loader_started) return;
        // The new thread first waits for image_mutex, which this call still holds. If the
        // std::thread constructor throws, loader_started stays false.
        t->loader_thread = std::thread(asset_image_loader_main, t);
        t->loader_started = true;
    });
    if (!recorded) return -1;
    t->image_wake.notify_one();
    return 0;
}

int asset_root_fetch_image(UploadTracker* t, uint32_t key_hi, uint32_t key_lo, ImageRef& out) {
    out = ImageRef{};
    if (!t) return -1;
    std::lock_guard<std::mutex> lock(t->image_mutex);
    return image_cache_fetch(t->image_cache, key_of(key_hi, key_lo), t->image_clock, out);
}

void asset_image_ref_release(ImageRef& ref) { image_ref_release(ref); }

void asset_root_set_image_budget(UploadTracker* t, uint64_t bytes) {
    if (!t) return;
    std::lock_guard<std::mutex> lock(t->image_mutex);
    t->image_bytes_max = bytes;
    image_cache_shrink(t->image_cache, t->image_bytes, bytes);
}

void asset_image_loader_main(UploadTracker* t) {
    platform_thread_lower_priority();
    std::unique_lock<std::mutex> lock(t->image_mutex);
    for (;;) {
        // The predicate is tested before sleeping, so a wake-up sent before the loader got here is
        // not lost.
        t->image_wake.wait(lock, [t] { return t->loader_stop || !t->request_queue.empty(); });
        if (t->loader_stop) break;  // requests still queued are abandoned
        uint64_t evictions = 0;
        const ImageCacheView<decltype(t->image_cache)> view{t->image_cache, t->request_queue, t->image_bytes_max,
                                                            t->image_bytes, t->image_clock, evictions, t->loader_busy};
        image_cache_load_next(view, lock, load_asset_image);
        t->loader_idle.notify_all();
    }
    t->loader_busy = false;
    t->loader_idle.notify_all();
}

void asset_root_wait_idle(UploadTracker* t) {
    if (!t) return;
    std::unique_lock<std::mutex> lock(t->image_mutex);
    // A stop also ends the wait, because abandoned requests could keep the queue from becoming
    // empty.
    t->loader_idle.wait(lock, [t] { return (t->request_queue.empty() && !t->loader_busy) || t->loader_stop; });
}

uint64_t asset_image_decoder_calls() { return g_decoder_calls.load(std::memory_order_relaxed); }
