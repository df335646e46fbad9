// Decoded-image caches of both modes (asset root and pack): queueing, the waiting limit, the
// byte limit with least-recently-used eviction, failures and lent references. Each test waits
// for the loading thread to go idle through the caches' test hooks; none sleeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <webp/encode.h>

#include "common/temp_dir.h"
#include "render/textures/asset_image_cache.h"
#include "render/textures/dump_writer.h"
#include "render/textures/pack_fixture.h"
#include "render/textures/pack_image_cache.h"
#include "render/textures/pack_worker.h"
#include "render/textures/png_writer.h"

namespace fs = std::filesystem;

namespace {

Image pattern_image(uint32_t w, uint32_t h, uint32_t seed) {
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(size_t(w) * h);
    for (size_t i = 0; i < img.rgba.size(); i++) img.rgba[i] = uint32_t(i * 2654435761u + seed) | 0xFF000000u;
    return img;
}

Image write_png(const fs::path& path, uint32_t w, uint32_t h, uint32_t seed) {
    const Image img = pattern_image(w, h, seed);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(png_write_image(f, img));
    std::fclose(f);
    return img;
}

Image write_webp(const fs::path& path, uint32_t w, uint32_t h, uint32_t seed) {
    const Image img = pattern_image(w, h, seed);
    uint8_t* data = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(reinterpret_cast<const uint8_t*>(img.rgba.data()), int(w), int(h),
                                            int(w * 4), &data);
    EXPECT_GT(n, 0u);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data, 1, n, f);
    std::fclose(f);
    WebPFree(data);
    return img;
}

// A PNG whose header claims w x h but which carries no pixel data worth the name.
void write_png_header_only(const fs::path& path, uint32_t w, uint32_t h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(sig, 1, 8, f);
    const uint8_t ihdr[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                              uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                              8, 6, 0, 0, 0};
    png_write_chunk(f, "IHDR", ihdr, 13);
    const uint8_t idat[] = {0x78, 0x01, 0x01, 0x01, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x01};
    png_write_chunk(f, "IDAT", idat, sizeof idat);
    png_write_chunk(f, "IEND", nullptr, 0);
    std::fclose(f);
}

bool same_pixels(const ImageRef& ref, const Image& img) {
    return ref.pixels && ref.width == img.width && ref.height == img.height && ref.stride == img.width * 4 &&
           std::memcmp(ref.pixels, img.rgba.data(), img.rgba.size() * 4) == 0;
}

// One cache under test, through the same operations in both modes.
struct CacheMode {
    virtual ~CacheMode() = default;
    virtual uint64_t add(const fs::path& image) = 0;  // registers the file; returns its key
    virtual int request(uint64_t key) = 0;
    virtual int fetch(uint64_t key, ImageRef& out) = 0;
    virtual void release(ImageRef& ref) = 0;
    virtual void set_budget(uint64_t bytes) = 0;
    virtual void wait_idle() = 0;
    virtual bool thread_started() = 0;
    virtual void hold_loader() = 0;  // before any request: nothing loads until release_loader
    virtual void release_loader() = 0;
    virtual uint64_t loads() = 0;  // images decoded so far
    virtual uint64_t bytes_held() = 0;
    virtual size_t slots() = 0;
    virtual size_t waiting() = 0;
    virtual bool decodes_webp() = 0;
};

struct AssetMode : CacheMode {
    UploadTracker* t = tracker_create();
    uint32_t next = 1;
    uint64_t decoder_calls_at_start = asset_image_decoder_calls();
    ~AssetMode() override { tracker_destroy(t); }
    uint64_t add(const fs::path& image) override {
        const uint32_t hi = 0x1000 + next, lo = 0xA0000000u + next * 3;
        next++;
        t->images[(uint64_t(hi) << 32) | lo] = ReplacementFile{hi, lo, image.string(), "", false};
        return (uint64_t(hi) << 32) | lo;
    }
    int request(uint64_t key) override { return asset_root_request_image(t, uint32_t(key >> 32), uint32_t(key)); }
    int fetch(uint64_t key, ImageRef& out) override {
        return asset_root_fetch_image(t, uint32_t(key >> 32), uint32_t(key), out);
    }
    void release(ImageRef& ref) override { asset_image_ref_release(ref); }
    void set_budget(uint64_t bytes) override { asset_root_set_image_budget(t, bytes); }
    void wait_idle() override { asset_root_wait_idle(t); }
    bool thread_started() override {
        std::lock_guard<std::mutex> lock(t->image_mutex);
        return t->loader_started;
    }
    // The first request starts no loader when one counts as started already.
    void hold_loader() override {
        std::lock_guard<std::mutex> lock(t->image_mutex);
        t->loader_started = true;
    }
    void release_loader() override {
        {
            std::lock_guard<std::mutex> lock(t->image_mutex);
            t->loader_thread = std::thread(asset_image_loader_main, t);
        }
        t->image_wake.notify_all();
    }
    uint64_t loads() override { return asset_image_decoder_calls() - decoder_calls_at_start; }
    uint64_t bytes_held() override {
        std::lock_guard<std::mutex> lock(t->image_mutex);
        return t->image_bytes;
    }
    size_t slots() override {
        std::lock_guard<std::mutex> lock(t->image_mutex);
        return t->image_cache.size();
    }
    size_t waiting() override {
        std::lock_guard<std::mutex> lock(t->image_mutex);
        return t->request_queue.size();
    }
    bool decodes_webp() override { return false; }
};

struct PackMode : CacheMode {
    ScopedTempDir tmp{"imgcache"};
    PackHolder held;
    bool holding = false;
    PackMode() { held.pack = open_pack(tmp.path() / "pack"); }
    ~PackMode() override { release_loader(); }
    uint64_t add(const fs::path& image) override {
        ReplacementEntry e;
        e.path = image.string();
        held.pack->entries.push_back(e);
        return held.pack->entries.size();
    }
    int request(uint64_t key) override { return texpack_request_image(held.pack, key); }
    int fetch(uint64_t key, ImageRef& out) override { return texpack_fetch_image(held.pack, key, out); }
    void release(ImageRef& ref) override { texpack_image_ref_release(ref); }
    void set_budget(uint64_t bytes) override { texpack_set_image_budget(held.pack, bytes); }
    void wait_idle() override { texpack_wait_worker_idle(held.pack); }
    bool thread_started() override { return held.pack->worker_thread.joinable(); }
    // The worker writes dumps first: a dump job waiting for the PNG lock, which the test holds,
    // keeps it from every load.
    void hold_loader() override {
        dump_png_lock.lock();
        holding = true;
        auto img = std::make_shared<Image>(pattern_image(1, 1, 0));
        std::lock_guard<std::mutex> lock(held.pack->worker_mutex);
        held.pack->dump_queue_bytes += 4;
        held.pack->dump_queue.push_back(DumpJob{held.pack->dumps_dir / "hold.png", img});
        texpack_start_worker(*held.pack);
        held.pack->worker_wake.notify_one();
    }
    void release_loader() override {
        if (holding) dump_png_lock.unlock();
        holding = false;
    }
    uint64_t loads() override {
        std::lock_guard<std::mutex> lock(held.pack->worker_mutex);
        return held.pack->decoded_images;
    }
    uint64_t bytes_held() override {
        std::lock_guard<std::mutex> lock(held.pack->worker_mutex);
        return held.pack->decoded_bytes;
    }
    size_t slots() override {
        std::lock_guard<std::mutex> lock(held.pack->worker_mutex);
        return held.pack->image_cache.size();
    }
    size_t waiting() override {
        std::lock_guard<std::mutex> lock(held.pack->worker_mutex);
        return held.pack->load_queue.size();
    }
    bool decodes_webp() override { return true; }
};

struct ImageCacheTest : ::testing::TestWithParam<int> {
    ScopedTempDir files{"imgfiles"};
    std::unique_ptr<CacheMode> cache;
    void SetUp() override {
        if (GetParam() == 0) cache = std::make_unique<AssetMode>();
        else cache = std::make_unique<PackMode>();
    }
    fs::path file(const std::string& name) const { return files.path() / name; }
    // Requests key and waits until the loader has dealt with it.
    int load(uint64_t key) {
        const int first = cache->request(key);
        cache->wait_idle();
        return first == 1 ? 1 : cache->request(key);
    }
};

std::string mode_name(const ::testing::TestParamInfo<int>& info) { return info.param == 0 ? "AssetRoot" : "Pack"; }

}  // namespace

TEST_P(ImageCacheTest, SameKeyTwiceQueuesOnce) {
    const Image img = write_png(file("a.png"), 8, 8, 1);
    const uint64_t key = cache->add(file("a.png"));
    cache->hold_loader();
    EXPECT_EQ(cache->request(key), 0);
    EXPECT_EQ(cache->request(key), 0);
    EXPECT_EQ(cache->slots(), 1u);
    EXPECT_EQ(cache->waiting(), 1u);
    ImageRef ref;
    EXPECT_EQ(cache->fetch(key, ref), 0);  // not ready yet
    EXPECT_EQ(ref.pixels, nullptr);
    cache->release_loader();
    cache->wait_idle();
    EXPECT_EQ(cache->loads(), 1u);
    EXPECT_EQ(cache->request(key), 1);
    ASSERT_EQ(cache->fetch(key, ref), 1);
    EXPECT_TRUE(same_pixels(ref, img));
    cache->release(ref);
    EXPECT_EQ(ref.pixels, nullptr);
    EXPECT_EQ(ref.owner, nullptr);
    EXPECT_EQ(cache->bytes_held(), 8u * 8 * 4);
}

TEST_P(ImageCacheTest, AtMost32RequestsWait) {
    write_png(file("a.png"), 4, 4, 1);
    std::vector<uint64_t> keys;
    for (int i = 0; i < 33; i++) keys.push_back(cache->add(file("a.png")));
    cache->hold_loader();
    for (int i = 0; i < 32; i++) EXPECT_EQ(cache->request(keys[i]), 0) << i;
    EXPECT_EQ(cache->request(keys[32]), 0);
    EXPECT_EQ(cache->slots(), 32u);  // the 33rd is not recorded
    EXPECT_EQ(cache->waiting(), 32u);
    cache->release_loader();
    cache->wait_idle();
    EXPECT_EQ(cache->request(keys[32]), 0);  // recorded now
    EXPECT_EQ(cache->slots(), 33u);
    cache->wait_idle();
    EXPECT_EQ(cache->request(keys[32]), 1);
    EXPECT_EQ(cache->loads(), 33u);
}

TEST_P(ImageCacheTest, ByteLimitZeroRefusesWithoutAThread) {
    write_png(file("a.png"), 4, 4, 1);
    const uint64_t key = cache->add(file("a.png"));
    cache->set_budget(0);
    EXPECT_EQ(cache->request(key), -1);
    EXPECT_EQ(cache->slots(), 0u);
    EXPECT_FALSE(cache->thread_started());
}

TEST_P(ImageCacheTest, UnusableFilesEndFailed) {
    std::fclose(std::fopen(file("empty.png").c_str(), "wb"));
    write_png(file("big.png"), 4, 4, 1);
    fs::resize_file(file("big.png"), 0x4000000 + 1);  // a valid PNG start, one byte too many
    std::FILE* junk = std::fopen(file("junk.png").c_str(), "wb");
    std::fputs("not an image at all", junk);
    std::fclose(junk);
    for (const char* name : {"empty.png", "big.png", "junk.png", "missing.png"}) {
        const uint64_t key = cache->add(file(name));
        EXPECT_EQ(load(key), -1) << name;
        EXPECT_EQ(cache->request(key), -1) << name;
        ImageRef ref;
        EXPECT_EQ(cache->fetch(key, ref), -1) << name;
        EXPECT_EQ(ref.pixels, nullptr);
    }
    EXPECT_EQ(cache->bytes_held(), 0u);
}

TEST_P(ImageCacheTest, EvictsLeastRecentlyUsedAndLentImagesOutliveIt) {
    const Image a = write_png(file("a.png"), 16, 16, 1);
    const Image b = write_png(file("b.png"), 16, 16, 2);
    const Image c = write_png(file("c.png"), 16, 16, 3);
    const uint64_t ka = cache->add(file("a.png")), kb = cache->add(file("b.png")), kc = cache->add(file("c.png"));
    cache->set_budget(2 * 1024);  // room for two
    ASSERT_EQ(load(ka), 1);
    ASSERT_EQ(load(kb), 1);
    ImageRef ref_a, ref_b;
    ASSERT_EQ(cache->fetch(kb, ref_b), 1);
    ASSERT_EQ(cache->fetch(ka, ref_a), 1);  // a is now used more recently than b
    ASSERT_EQ(load(kc), 1);                 // evicts b
    EXPECT_EQ(cache->bytes_held(), 2u * 1024);
    EXPECT_EQ(cache->request(ka), 1);
    EXPECT_EQ(cache->request(kc), 1);
    EXPECT_TRUE(same_pixels(ref_b, b));  // still readable after the eviction
    EXPECT_TRUE(same_pixels(ref_a, a));
    cache->release(ref_b);
    cache->release(ref_a);
    // b comes back on request, and a, used longest ago now, makes room for it.
    ASSERT_EQ(load(kb), 1);
    EXPECT_EQ(cache->request(kc), 1);
    ImageRef ref_c;
    ASSERT_EQ(cache->fetch(kc, ref_c), 1);
    EXPECT_TRUE(same_pixels(ref_c, c));
    cache->release(ref_c);
    EXPECT_EQ(cache->request(ka), 0);  // evicted, so queued again
    cache->wait_idle();
}

TEST_P(ImageCacheTest, ImageLargerThanTheLimitFailsWithoutFlushing) {
    write_png(file("small.png"), 16, 16, 1);
    write_png(file("large.png"), 32, 32, 2);
    const uint64_t small = cache->add(file("small.png")), large = cache->add(file("large.png"));
    cache->set_budget(2 * 1024);
    ASSERT_EQ(load(small), 1);
    EXPECT_EQ(load(large), -1);
    EXPECT_EQ(cache->request(small), 1);
    EXPECT_EQ(cache->bytes_held(), 1024u);
}

TEST_P(ImageCacheTest, SetBudgetEvictsDownToTheNewLimit) {
    std::vector<uint64_t> keys;
    for (uint32_t i = 0; i < 3; i++) {
        const std::string name = "img" + std::to_string(i) + ".png";
        write_png(file(name), 16, 16, i);
        keys.push_back(cache->add(file(name)));
        ASSERT_EQ(load(keys.back()), 1);
    }
    EXPECT_EQ(cache->bytes_held(), 3u * 1024);
    cache->set_budget(2 * 1024 + 1);
    EXPECT_EQ(cache->bytes_held(), 2u * 1024);
    EXPECT_EQ(cache->request(keys[1]), 1);
    EXPECT_EQ(cache->request(keys[2]), 1);
    EXPECT_EQ(cache->request(keys[0]), 0);  // the oldest went
    cache->wait_idle();
    cache->set_budget(0);
    EXPECT_EQ(cache->bytes_held(), 0u);
}

TEST_P(ImageCacheTest, WebpOnlyInPackMode) {
    const Image img = write_webp(file("w.png"), 8, 4, 5);
    const uint64_t key = cache->add(file("w.png"));
    if (!cache->decodes_webp()) {
        EXPECT_EQ(load(key), -1);
        EXPECT_EQ(cache->loads(), 0u);  // refused before the decoder
        return;
    }
    ASSERT_EQ(load(key), 1);
    ImageRef ref;
    ASSERT_EQ(cache->fetch(key, ref), 1);
    EXPECT_TRUE(same_pixels(ref, img));
    cache->release(ref);
}

INSTANTIATE_TEST_SUITE_P(BothModes, ImageCacheTest, ::testing::Values(0, 1), mode_name);

TEST(AssetImageCache, RefusesUnknownAndAmbiguousKeys) {
    UploadTracker* t = tracker_create();
    EXPECT_EQ(asset_root_request_image(nullptr, 1, 2), -1);
    EXPECT_EQ(asset_root_request_image(t, 1, 2), -1);  // no images at all
    t->images[(uint64_t(1) << 32) | 2] = ReplacementFile{1, 2, "/nonexistent/1-2.png", "", true};
    t->images[(uint64_t(3) << 32) | 4] = ReplacementFile{3, 4, "/nonexistent/3-4.png", "", false};
    EXPECT_EQ(asset_root_request_image(t, 1, 2), -1);  // ambiguous
    EXPECT_EQ(asset_root_request_image(t, 5, 6), -1);  // unknown
    ImageRef ref;
    EXPECT_EQ(asset_root_fetch_image(t, 3, 4, ref), 0);  // never requested
    EXPECT_EQ(asset_root_fetch_image(nullptr, 3, 4, ref), -1);
    EXPECT_FALSE(t->loader_started);
    tracker_destroy(t);
}

// A header that claims more than the byte limit (or than 16M pixels) is refused before stb_image
// reserves anything for it.
TEST(AssetImageCache, OversizedHeaderNeverReachesTheDecoder) {
    ScopedTempDir dir("assetbig");
    write_png_header_only(dir.path() / "huge.png", 20000, 20000);
    write_png_header_only(dir.path() / "wide.png", 4096, 4097);  // 16M + 4096 pixels, under 8192 a side
    write_png_header_only(dir.path() / "over_limit.png", 32, 32);
    struct Case {
        const char* name;
        uint64_t limit;
    };
    const Case cases[] = {{"huge.png", 1ull << 40}, {"wide.png", 1ull << 40}, {"over_limit.png", 2048}};
    for (const Case& c : cases) {
        AssetMode mode;
        mode.set_budget(c.limit);
        const uint64_t key = mode.add(dir.path() / c.name);
        EXPECT_EQ(mode.request(key), 0) << c.name;
        mode.wait_idle();
        EXPECT_EQ(mode.request(key), -1) << c.name;
        EXPECT_EQ(mode.loads(), 0u) << c.name;
    }
}

TEST(PackImageCache, RefusesEntriesOutsideTheIndex) {
    PackMode mode;
    ScopedTempDir dir("packref");
    write_png(dir.path() / "a.png", 2, 2, 0);
    mode.add(dir.path() / "a.png");
    const uint64_t ambiguous = mode.add(dir.path() / "a.png");
    mode.held.pack->entries[ambiguous - 1].ambiguous = true;
    EXPECT_EQ(texpack_request_image(nullptr, 1), -1);
    EXPECT_EQ(mode.request(0), -1);
    EXPECT_EQ(mode.request(3), -1);
    EXPECT_EQ(mode.request(ambiguous), -1);
    EXPECT_FALSE(mode.thread_started());
    ImageRef ref;
    EXPECT_EQ(texpack_fetch_image(nullptr, 1, ref), -1);
}

// Slots of entries 1..count, put in place directly (the waiting limit keeps requests from
// ever making this many).
void fill_slots(TexturePack* pack, uint64_t first, uint64_t count, int32_t state, uint64_t last_use) {
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    for (uint64_t e = first; e < first + count; e++) {
        ImageSlot& s = pack->image_cache[e];
        s.key = e;
        s.state = state;
        s.last_use = last_use + e;
    }
}

TEST(PackImageCache, FullOfUnsettledSlotsRecordsNothing) {
    PackMode mode;
    ScopedTempDir dir("packfull");
    write_png(dir.path() / "a.png", 2, 2, 0);
    for (int i = 0; i < 513; i++) mode.add(dir.path() / "a.png");
    fill_slots(mode.held.pack, 1, 511, kImageSlotQueued, 0);
    fill_slots(mode.held.pack, 512, 1, kImageSlotLoading, 0);
    EXPECT_EQ(mode.request(513), 0);
    EXPECT_EQ(mode.slots(), 512u);
    EXPECT_EQ(mode.waiting(), 0u);
    EXPECT_FALSE(mode.thread_started());
    // One settled slot is enough to make room.
    fill_slots(mode.held.pack, 7, 1, kImageSlotFailed, 0);
    mode.hold_loader();
    EXPECT_EQ(mode.request(513), 0);
    EXPECT_EQ(mode.slots(), 512u);
    EXPECT_EQ(mode.waiting(), 1u);
    std::lock_guard<std::mutex> lock(mode.held.pack->worker_mutex);
    EXPECT_EQ(mode.held.pack->image_cache.count(7), 0u);
    EXPECT_EQ(mode.held.pack->image_cache.count(513), 1u);
}

TEST(PackImageCache, FailedSlotIsRetriedOnceDropped) {
    PackMode mode;
    ScopedTempDir dir("packretry");
    const fs::path late = dir.path() / "late.png";
    const uint64_t failing = mode.add(late);
    for (int i = 0; i < 512; i++) mode.add(late);
    ASSERT_EQ(mode.request(failing), 0);
    mode.wait_idle();
    ASSERT_EQ(mode.request(failing), -1);
    // 511 ready slots used after it fill the cache.
    fill_slots(mode.held.pack, 2, 511, kImageSlotReady, 1000);
    const Image img = write_png(late, 4, 4, 9);
    EXPECT_EQ(mode.request(513), 0);  // drops the failed slot, the one used longest ago
    mode.wait_idle();
    EXPECT_EQ(mode.request(failing), 0);  // queued again
    mode.wait_idle();
    ASSERT_EQ(mode.request(failing), 1);
    ImageRef ref;
    ASSERT_EQ(mode.fetch(failing, ref), 1);
    EXPECT_TRUE(same_pixels(ref, img));
    mode.release(ref);
}
