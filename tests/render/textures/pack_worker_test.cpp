// The pack worker: dump failures reported until a restart, stopping with work queued, two
// packs racing on one name, and the dump history's memory. Waits go through the worker's idle
// hook or texpack_finish_dumps; nothing sleeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/temp_dir.h"
#include "render/textures/dump_history.h"
#include "render/textures/pack_fixture.h"
#include "render/textures/pack_image_cache.h"
#include "render/textures/png_writer.h"

namespace fs = std::filesystem;

namespace {

std::shared_ptr<Image> image_of(uint32_t w, uint32_t h, uint32_t seed) {
    auto img = std::make_shared<Image>();
    img->width = w;
    img->height = h;
    img->rgba.assign(size_t(w) * h, 0xFF000000u | seed);
    return img;
}

size_t files_named(const fs::path& root, const std::string& part) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().find(part) != std::string::npos) n++;
    return n;
}

std::string worker_error(TexturePack* pack) {
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    return pack->worker_error;
}

}  // namespace

TEST(PackWorker, FailureIsReportedUntilRestart) {
    ScopedTempDir tmp("worker");
    PackHolder held;
    held.pack = open_pack(tmp.path() / "pack");
    TexturePack* pack = held.pack;
    ASSERT_NE(pack, nullptr);
    fs::remove_all(pack->dumps_dir);
    write_text_file(pack->dumps_dir, "in the way");

    queue_dump_job(pack, "first", image_of(4, 4, 1));
    texpack_wait_worker_idle(pack);
    const std::string error = worker_error(pack);
    EXPECT_EQ(error.rfind("cannot create texture dump directory: ", 0), 0u) << error;

    char msg[256] = "";
    EXPECT_EQ(texpack_finish_dumps(pack, msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), error);
    EXPECT_EQ(texpack_finish_dumps(pack, nullptr, 0), -1);  // still failed, no buffer needed
    char tiny[8] = "";
    EXPECT_EQ(texpack_finish_dumps(pack, tiny, sizeof tiny), -1);
    EXPECT_EQ(std::string(tiny), error.substr(0, 7));
    EXPECT_EQ(files_named(tmp.path(), "first"), 0u);
    EXPECT_EQ(files_named(tmp.path(), ".partial-"), 0u);

    // The restart gives a new history; a pack that shares the old one keeps it.
    std::shared_ptr<DumpHistory> shared = pack->dump_history;
    dump_history_add(*shared, "texupload-seen");
    pack->dump_error = "an earlier capture failure";
    fs::remove(pack->dumps_dir);
    texpack_dump_restart(pack);
    EXPECT_TRUE(worker_error(pack).empty());
    EXPECT_TRUE(pack->dump_error.empty());
    EXPECT_NE(pack->dump_history, shared);
    EXPECT_FALSE(dump_history_has(*pack->dump_history, "texupload-seen"));
    EXPECT_TRUE(dump_history_has(*shared, "texupload-seen"));

    queue_dump_job(pack, "second", image_of(4, 4, 2));
    EXPECT_EQ(texpack_finish_dumps(pack, msg, sizeof msg), 1);
    EXPECT_TRUE(fs::is_regular_file(pack->dumps_dir / "second.png"));  // written before finish returned
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    EXPECT_EQ(pack->dump_queue_bytes, 0u);
    EXPECT_FALSE(pack->dump_busy);
}

TEST(PackWorker, StopWritesQueuedDumpsAndAbandonsLoads) {
    ScopedTempDir tmp("workerstop");
    TexturePack* pack = open_pack(tmp.path() / "pack");
    ASSERT_NE(pack, nullptr);
    const fs::path png = tmp.path() / "replacement.png";
    std::FILE* f = std::fopen(png.c_str(), "wb");
    ASSERT_TRUE(png_write_image(f, *image_of(8, 8, 3)));
    std::fclose(f);
    {
        // Everything is queued and the stop is set before the worker can look at anything.
        std::lock_guard<std::mutex> lock(pack->worker_mutex);
        for (int i = 0; i < 3; i++) {
            auto img = image_of(16, 16, i);
            pack->dump_queue_bytes += 16 * 16 * 4;
            pack->dump_queue.push_back(DumpJob{pack->dumps_dir / ("dump" + std::to_string(i) + ".png"), img});
        }
        for (uint64_t e = 1; e <= 5; e++) {
            ReplacementEntry entry;
            entry.path = png.string();
            pack->entries.push_back(entry);
            pack->image_cache[e].key = e;
            pack->image_cache[e].path = png.string();
            pack->load_queue.push_back(e);
        }
        texpack_start_worker(*pack);
        pack->worker_stop = true;
    }
    texpack_destroy(pack);  // joins
    EXPECT_FALSE(pack->worker_thread.joinable());
    for (int i = 0; i < 3; i++) {
        const fs::path dump = tmp.path() / "pack" / "dumps" / ("dump" + std::to_string(i) + ".png");
        EXPECT_TRUE(fs::is_regular_file(dump)) << i;
    }
    EXPECT_EQ(pack->decoded_images, 0u);
    EXPECT_EQ(pack->dump_queue_bytes, 0u);
    delete pack;
}

TEST(PackWorker, FreeWithoutAWorkerDoesNotWait) {
    ScopedTempDir tmp("workerfree");
    TexturePack* pack = open_pack(tmp.path() / "pack");
    ASSERT_NE(pack, nullptr);
    EXPECT_FALSE(pack->worker_thread.joinable());
    EXPECT_EQ(texpack_finish_dumps(pack, nullptr, 0), 1);
    EXPECT_EQ(texpack_finish_dumps(nullptr, nullptr, 0), -1);
    texpack_dump_restart(nullptr);
    texpack_set_image_budget(nullptr, 1);
    texpack_free(pack);
    EXPECT_FALSE(fs::exists(tmp.path() / "pack" / "dumps"));  // nothing asked for it
}

// Two packs on one root (as during a reload) dump the same names at the same time: each name
// ends as one file, no temporary stays and neither worker reports a failure.
TEST(PackWorker, TwoWorkersRacingOnOneName) {
    ScopedTempDir tmp("workerrace");
    PackHolder a, b;
    a.pack = open_pack(tmp.path() / "pack");
    b.pack = open_pack(tmp.path() / "pack");
    ASSERT_TRUE(a.pack && b.pack);
    constexpr int kNames = 24;
    std::thread other([&] {
        for (int i = 0; i < kNames; i++) queue_dump_job(b.pack, "name" + std::to_string(i), image_of(64, 64, 7));
    });
    for (int i = 0; i < kNames; i++) queue_dump_job(a.pack, "name" + std::to_string(i), image_of(64, 64, 7));
    other.join();
    char msg[256] = "";
    EXPECT_EQ(texpack_finish_dumps(a.pack, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(texpack_finish_dumps(b.pack, msg, sizeof msg), 1) << msg;
    EXPECT_EQ(files_named(tmp.path(), ".png"), size_t(kNames));
    EXPECT_EQ(files_named(tmp.path(), ".partial-"), 0u);
}

TEST(DumpHistory, KeepsTheNewest8192Names) {
    auto history = dump_history_create();
    for (size_t i = 0; i <= kDumpHistoryNamesMax; i++) dump_history_add(*history, "n" + std::to_string(i));
    EXPECT_EQ(history->names.size(), kDumpHistoryNamesMax);
    EXPECT_EQ(history->order.size(), kDumpHistoryNamesMax);
    EXPECT_FALSE(dump_history_has(*history, "n0"));  // the 8,193rd name made the first dumpable again
    EXPECT_TRUE(dump_history_has(*history, "n1"));
    EXPECT_TRUE(dump_history_has(*history, "n8192"));
    dump_history_add(*history, "n5");  // already held: nothing changes
    EXPECT_EQ(history->order.front(), "n1");
    EXPECT_EQ(history->order.back(), "n8192");
}
