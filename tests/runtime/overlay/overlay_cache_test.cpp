/*
 * Checks how the start-up scan of an on-disk shard cache fills the DLL table, and what later
 * rescans, preloads and background warm-ups do to it. Each test powers the machine on with guest
 * code in RAM, writes shards and their manifests into a cache folder, runs overlay_test_init and
 * then reads the table, the message text or the marker files. The guest code has to be in RAM
 * before a shard is written, because the manifest's CRC is computed from RAM. Shards put down
 * after init come in through overlay_cache_rescan.
 */
#include "runtime/overlay/overlay_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "overlay_testlib.h"
#include "runtime/core/data_shards.h"
#include "runtime/overlay/overlay_candidates.h"
#include "runtime/overlay/overlay_freeze.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_runtime.h"
#include "../core/interp_testlib.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::pair<uint32_t, uint32_t>> F1_RANGES = {{0x80100000, 0x14}};

// A shard with one function (the first fixture function) and its manifest, in dir.
std::string put_shard(const std::string& dir, const char* name, const std::string& compiler = "tcc",
                      uint32_t abi = 0x2001E, const char* header = "") {
    // The leading eight hex digits of the name come back as the region in the inventory line. The
    // default ABI 0x2001E is the number the marker .abi_0002001e.ok carries; passing another one
    // gives a stale shard.
    const std::string path = dir + "/" + name;
    std::string log;
    EXPECT_TRUE(build_shard(compiler, shard_source(shard_func(0x80100000), abi), path, &log)) << log;
    write_file_text(shard_sidecar(path, ".ranges"), manifest_text({{0x80100000, ram_ranges_crc(F1_RANGES), F1_RANGES}}, header));
    return path;
}

void power_on_with_code() {
    overlay_test_power_on();
    load_guest("ovl_funcs.bin", 0x100000);
}

TEST(OverlayCache, BothTreesIndexedWithPreflightMarkers) {
    power_on_with_code();
    const OverlayTestCache cache = overlay_test_cache();
    put_shard(cache.tree("gcc"), "00100000_00000001.so", "gcc");
    put_shard(cache.tree("tcc"), "00100000_00000002.so", "tcc");
    // This folder exists but gets no shard, while the gcc tree has no such folder, so the checks
    // below tell an empty folder from an absent one.
    const std::string empty = cache.seg_dir("tcc", "seg-kuseg");
    overlay_test_init(cache);
    ASSERT_EQ(overlay_dll_count(), 2);
    EXPECT_EQ(overlay_dll_at(0)->rank, 2);
    EXPECT_EQ(overlay_dll_at(1)->rank, 1);
    EXPECT_EQ(overlay_dll_at(0)->functions, 1);
    EXPECT_EQ(overlay_dll_at(0)->indexed, 1);
    EXPECT_EQ(overlay_dll_at(0)->segment, 0x80000000u);
    EXPECT_TRUE(file_exists(cache.tree("gcc") + "/.abi_0002001e.ok"));
    EXPECT_TRUE(file_exists(cache.tree("tcc") + "/.abi_0002001e.ok"));
    EXPECT_TRUE(file_exists(empty + "/.abi_0002001e.ok")) << "an existing folder without shards gets its marker";
    EXPECT_FALSE(fs::exists(cache.root + "/game/gcc/linux-x64/cg18_7a4e5c01_gcc0ffee01_f2/seg-kuseg"))
        << "a missing folder gets none";
    EXPECT_EQ(range_link_count(), 2);
    EXPECT_TRUE(overlay_native_entry_test(0x100000));
    // Only the function's start counts as an entry: 0x100004 lies inside the same 0x14 bytes but
    // is refused.
    EXPECT_FALSE(overlay_native_entry_test(0x100004));
}


TEST(OverlayCache, StaleAbiShardIsRefusedKeptOnDiskAndBlocksTheMarker) {
    power_on_with_code();
    const OverlayTestCache cache = overlay_test_cache();
    const std::string dir = cache.tree("tcc");
    put_shard(dir, "00100000_00000001.so");
    const std::string stale = put_shard(dir, "00100000_00000002.so", "tcc", 0x2001D);
    overlay_test_init(cache);
    ASSERT_EQ(overlay_dll_count(), 1);
    EXPECT_STREQ(overlay_dll_at(0)->path, (dir + "/00100000_00000001.so").c_str());
    EXPECT_TRUE(file_exists(stale)) << "left on disk";
    EXPECT_FALSE(file_exists(dir + "/.abi_0002001e.ok"));
    EXPECT_EQ(std::string(overlay_loader_last_msg_get()), "abi preflight: rejected 1 stale DLL(s), kept 1 in " + dir);
}

TEST(OverlayCache, HashMismatchNoteWhenNothingIsIndexed) {
    power_on_with_code();
    const OverlayTestCache cache = overlay_test_cache();
    // Differs from the expected folder name in both hash fields. It is built by hand because
    // cache.tree gives the folder this build reads.
    const std::string other = cache.root + "/game/tcc/linux-x64/cg18_00000000_gc00000000_f2";
    fs::create_directories(other);
    put_shard(other, "00100000_00000001.so");
    overlay_test_init(cache);
    EXPECT_EQ(overlay_dll_count(), 0);
    const std::string msg = overlay_loader_last_msg_get();
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text; whatever follows is not checked.
    EXPECT_EQ(msg.rfind("*** OVERLAY CACHE HASH MISMATCH: this build reads tcc/cg18_7a4e5c01_gcc0ffee01_f2 but shards "
                        "exist under tcc/cg18_00000000_gc00000000_f2.",
                        0),
              0u)
        << msg;
}

TEST(OverlayCache, InventoryLines) {
    power_on_with_code();
    const OverlayTestCache cache = overlay_test_cache();
    put_shard(cache.tree("gcc"), "00100000_00000001.so", "gcc");
    // A .resident file beside the shard is what makes it BIOS-resident: init then loads it at
    // once, before any guest code asks for it.
    write_file_text(cache.tree("gcc") + "/00100000_00000001.resident", "tanvelisk bios resident shard v1");
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    testing::internal::CaptureStderr();
    overlay_test_init(cache);
    const std::string err = testing::internal::GetCapturedStderr();
    // Cleared before the first check, so the variable does not reach tests that run later in the
    // same process.
    unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
    EXPECT_NE(err.find("overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("  [0] 00100000_00000001.so (region=0x00100000, functions=1, BIOS-resident)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(overlay_loaded_count(), 1) << "the resident shard was preloaded";
    EXPECT_STREQ(overlay_loader_last_msg_get(), "preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates");
}

TEST(OverlayCache, RescanWhileFrozenChangesNothing) {
    power_on_with_code();
    const OverlayTestCache cache = overlay_test_cache();
    overlay_test_init(cache);
    put_shard(cache.tree("tcc"), "00100000_00000001.so");
    overlay_loading_freeze_set(1);
    overlay_cache_rescan();
    EXPECT_EQ(overlay_dll_count(), 0);
    overlay_loading_freeze_set(0);
    const uint32_t epoch = overlay_candidate_epoch();
    overlay_cache_rescan();
    EXPECT_EQ(overlay_dll_count(), 1);
    EXPECT_NE(overlay_candidate_epoch(), epoch);
}


TEST(OverlayCache, WarmUpMapsImageShardsEarlyAndTheLoaderDropsItsReference) {
    power_on_with_code();
    const OverlayTestCache cache = overlay_test_cache();
    // Both shards hold the same function; the one named 00010000 is warmed and the one named
    // 00100000 is not.
    put_shard(cache.tree("tcc"), "00010000_00000001.so");
    put_shard(cache.tree("tcc"), "00100000_00000002.so");   // not an image shard
    overlay_test_init(cache);
    // Warm-up runs in the background after init, so its results can be read only once it is idle.
    overlay_warm_wait_idle();
    EXPECT_EQ(overlay_warm_loaded(), 1u);
    const int i = overlay_dll_find((cache.tree("tcc") + "/00010000_00000001.so").c_str());
    ASSERT_GE(i, 0);
    EXPECT_EQ(overlay_dll_at(i)->warm_state, WARM_MAPPED);
    EXPECT_EQ(overlay_dll_at(overlay_dll_find((cache.tree("tcc") + "/00100000_00000002.so").c_str()))->warm_state,
              WARM_IDLE);
    // The real load ends the warm-up's hold on the library: afterwards the entry is back to
    // WARM_IDLE and has no warm handle.
    EXPECT_EQ(overlay_lazy_load_dll(i), 1);
    EXPECT_EQ(overlay_dll_at(i)->warm_state, WARM_IDLE);
    EXPECT_EQ(overlay_dll_at(i)->warm_handle, nullptr);
    EXPECT_EQ(std::string(data_shards_store_dir()), cache.root + "/game/datashards");

    // With the switch off nothing is mapped early.
    power_on_with_code();
    const OverlayTestCache other = overlay_test_cache();
    put_shard(other.tree("tcc"), "00010000_00000001.so");
    setenv("PSX_OVERLAY_IMAGE_WARM", "no", 1);
    overlay_test_init(other);
    unsetenv("PSX_OVERLAY_IMAGE_WARM");
    overlay_warm_wait_idle();
    EXPECT_EQ(overlay_dll_at(0)->warm_state, WARM_IDLE);
}


TEST(OverlayCache, WarmUpIgnoresAnEntryThatMovedUnderIt) {
    power_on_with_code();
    const OverlayTestCache cache = overlay_test_cache();
    const std::string a = put_shard(cache.tree("tcc"), "00010000_00000001.so");
    const std::string b = put_shard(cache.tree("tcc"), "00010000_00000002.so");
    // Holds the warm-up back 300 ms, which leaves time to change the table between init and the
    // first job.
    overlay_warm_delay_ms = 300;
    overlay_test_init(cache);
    ASSERT_EQ(overlay_dll_count(), 2);
    ASSERT_EQ(overlay_warm_pending(), 2u);
    // The first entry leaves the table; the second moves into its place before the warm-up runs.
    overlay_dll_remove(overlay_dll_find(a.c_str()));
    ASSERT_STREQ(overlay_dll_at(0)->path, b.c_str());
    overlay_warm_wait_idle();
    // A job does not follow its shard to a new index either: b is still in the table, yet it is
    // not warmed.
    EXPECT_EQ(overlay_warm_loaded(), 0u) << "neither job acted on an entry that is not its shard";
    EXPECT_EQ(overlay_dll_at(0)->warm_handle, nullptr);
}

}  // namespace
