#include "runtime/overlay/overlay_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "overlay_testlib.h"
#include "runtime/overlay/overlay_candidates.h"
#include "runtime/overlay/overlay_freeze.h"
#include "runtime/overlay/overlay_runtime.h"
#include "../core/interp_testlib.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::pair<uint32_t, uint32_t>> F1 = {{0x80100000, 0x14}};
const std::vector<std::pair<uint32_t, uint32_t>> F2 = {{0x80100020, 0x18}};

struct Fixture {
    OverlayTestCache cache;
    std::string dir;
};

Fixture start() {
    overlay_test_power_on();
    load_guest("ovl_funcs.bin", 0x100000);
    Fixture f{overlay_test_cache(), ""};
    f.dir = f.cache.tree("tcc");
    overlay_test_init(f.cache);
    return f;
}

std::string shard(const Fixture& f, const char* name, const std::string& source, const std::string& manifest,
                  const std::string& compiler = "tcc") {
    const std::string path = f.dir + "/" + name;
    std::string log;
    EXPECT_TRUE(build_shard(compiler, source, path, &log)) << log;
    if (!manifest.empty()) write_file_text(shard_sidecar(path, ".ranges"), manifest);
    return path;
}

std::string f1_manifest(const char* header = "") { return manifest_text({{0x80100000, ram_ranges_crc(F1), F1}}, header); }

TEST(OverlayLoader, RefusalsCarryTheirNotes) {
    const Fixture f = start();
    const std::string fn1 = shard_func(0x80100000);
    struct Case {
        const char* name;
        std::string source;
        std::string manifest;
        std::string note;   // beginning of the expected note; the path follows
    };
    const Case cases[] = {
        {"00100000_00000001.so", shard_source(fn1, 0x2001D), f1_manifest(), "ABI/flavor mismatch in "},
        {"00100000_00000002.so", shard_source(fn1), "P 1234\n" + f1_manifest(), "DLL/manifest pair mismatch in "},
        {"00100000_00000003.so", shard_source(fn1, 0x2001E, 0x1234), f1_manifest(), "DLL/manifest pair mismatch in "},
        {"00100000_00000004.so", shard_source(fn1, 0x2001E, 0x1234), "P 99\n" + f1_manifest(),
         "DLL/manifest pair mismatch in "},
        {"00100000_00000005.so", shard_source(""), f1_manifest(), "manifest/export mismatch in "},
        {"00100000_00000006.so", shard_source(fn1, 0x2001E, 0, false), f1_manifest(), "no overlay_init in "},
        {"00100000_00000007.so", shard_source(fn1, 0x2001E, 0, true, false), f1_manifest(),
         "no ABI-v11 cycle flush export in "},
        {"00100000_00000008.so", shard_source(fn1), "", "no/empty manifest "},
        {"00100000_00000009.so", shard_source(fn1), "S A0000000\nF A0100000 1\nR 80100000 14\n", "manifest "},
    };
    for (const Case& c : cases) {
        const std::string path = shard(f, c.name, c.source, c.manifest);
        EXPECT_EQ(overlay_dll_load(path.c_str(), nullptr), 0) << c.name;
        const std::string msg = overlay_loader_last_msg_get();
        EXPECT_EQ(msg.rfind(c.note, 0), 0u) << c.name << ": " << msg;
        EXPECT_TRUE(fs::exists(path)) << "a refused shard stays on disk: " << c.name;
        EXPECT_FALSE(overlay_loaded_contains(path.c_str()));
    }
    EXPECT_NE(std::string(overlay_loader_last_msg_get()).find("names segment 0xA0000000, not its directory's 0x80000000"),
              std::string::npos);
    EXPECT_EQ(overlay_candidate_count(), 0);
}

TEST(OverlayLoader, LoadsRegistersAndReusesDuplicatePairs) {
    const Fixture f = start();
    const std::string src = shard_source(shard_func(0x80100000) + shard_func(0x80100020) + shard_func(0x80100100), 0x2001E,
                                         0xABCDEF);
    const std::string manifest =
        "P ABCDEF\n" + manifest_text({{0x80100000, ram_ranges_crc(F1), F1}, {0x80100020, ram_ranges_crc(F2), F2}},
                                     "# tanvelisk overlay provenance hosted-v1\n");
    const std::string a = shard(f, "00100000_00000001.so", src, manifest);
    EXPECT_EQ(overlay_dll_load(a.c_str(), nullptr), 2);
    EXPECT_EQ(overlay_loader_stats().unregistered_funcs, 1u) << "func_80100100 has no manifest entry";
    EXPECT_EQ(std::string(overlay_loader_last_msg_get()), "loaded " + a + " -> 2 candidates (1 no-manifest)");
    EXPECT_EQ(overlay_loader_stats().loads, 1u);
    EXPECT_TRUE(overlay_loaded_contains(a.c_str()));
    EXPECT_EQ(overlay_candidate_stats().registered, 2u);
    EXPECT_NE(overlay_owner_flush(0), nullptr);

    const std::string b = shard(f, "00100000_00000002.so", src, manifest);
    EXPECT_EQ(overlay_dll_load(b.c_str(), nullptr), -1);
    EXPECT_EQ(overlay_loader_stats().pair_aliases, 1u);
    EXPECT_EQ(overlay_candidate_count(), 2) << "no new candidates";
    EXPECT_TRUE(overlay_loaded_contains(b.c_str()));
    EXPECT_EQ(std::string(overlay_loader_last_msg_get()),
              "validated duplicate overlay pair in " + b + " -- reusing canonical candidate bundle");
}

TEST(OverlayLoader, CandidateTableShortfall) {
    const Fixture f = start();
    const ManifestEntry e = manifest_entry(0x80100000, F1);
    for (int i = 0; i < NATIVE_CANDIDATE_MAX - 3; ++i) ASSERT_EQ(overlay_candidate_create(0x100000, nullptr, &e, 0, 0), 1);
    std::string fns;
    std::vector<ManifestFunc> funcs;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t a = 0x80100000 + k * 0x40;
        fns += shard_func(a);
        funcs.push_back({a, 0, {{a, 0x10}}});
    }
    const std::string path = shard(f, "00100000_00000001.so", shard_source(fns), manifest_text(funcs));
    overlay_cache_rescan();
    ASSERT_EQ(overlay_dll_count(), 1);
    EXPECT_EQ(overlay_dll_load(path.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_stats().candidate_overflow, 4u);
    EXPECT_EQ(std::string(overlay_loader_last_msg_get()),
              "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + path +
                  " (4 manifest candidates, 3 slots remain); native coverage is falling back to the interpreter");
    EXPECT_EQ(overlay_candidate_shortfall(0, 4), 1) << "the flag stays set";
}

TEST(OverlayLoader, ShardsAreCheckedBeforeAnyCodeOfThemRuns) {
    overlay_test_power_on();
    load_guest("ovl_funcs.bin", 0x100000);
    const OverlayTestCache cache = overlay_test_cache();
    const std::string dir = cache.tree("gcc");
    const std::string witness = overlay_test_dir("ovl-witness") + "/ran";
    const std::string ctor = "#include <stdio.h>\n__attribute__((constructor)) static void touch(void) {\n"
                             "    FILE* f = fopen(\"" + witness + "\", \"w\"); if (f) fclose(f);\n}\n";
    const std::string path = dir + "/00100000_00000001.so";
    std::string log;
    ASSERT_TRUE(build_shard("gcc", shard_source(shard_func(0x80100000) + ctor), path, &log)) << log;
    // The shard has no manifest: neither the preflight, nor a direct load, nor a publication maps it.
    overlay_test_init(cache);
    EXPECT_EQ(overlay_dll_load(path.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_publication_open(path.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(witness)) << "the constructor never ran";
    EXPECT_TRUE(fs::exists(path));
    EXPECT_GE(overlay_loader_stats().shards_refused, 2u);

    // A group-writable shard is refused even with a valid manifest.
    const std::string gw = dir + "/00100000_00000002.so";
    ASSERT_TRUE(build_shard("tcc", shard_source(shard_func(0x80100000)), gw, &log)) << log;
    write_file_text(shard_sidecar(gw, ".ranges"), f1_manifest());
    fs::permissions(gw, fs::perms(0775));
    EXPECT_EQ(overlay_dll_load(gw.c_str(), nullptr), 0);
    EXPECT_NE(std::string(overlay_loader_last_msg_get()).find("writable by group or others"), std::string::npos)
        << overlay_loader_last_msg_get();
    fs::permissions(gw, fs::perms(0755));
    EXPECT_EQ(overlay_dll_load(gw.c_str(), nullptr), 1) << overlay_loader_last_msg_get();
}

TEST(OverlayLoader, PublicationStaysInsideTheCanonicalRoot) {
    const Fixture f = start();
    const std::string good = shard(f, "00100000_00000001.so", shard_source(shard_func(0x80100000)), f1_manifest());
    const std::string parent = fs::path(f.cache.root).parent_path().string();
    // Outside the root, a link out of it, the root in other case, a sibling "cache2".
    const std::string outside_dir = parent + "/elsewhere";
    const std::string sibling_dir = parent + "/cache2";
    fs::create_directories(outside_dir);
    fs::create_directories(sibling_dir);
    fs::copy_file(good, outside_dir + "/00100000_00000002.so");
    fs::copy_file(good, sibling_dir + "/00100000_00000003.so");
    fs::create_symlink(outside_dir + "/00100000_00000002.so", f.dir + "/00100000_00000004.so");
    std::string upper = f.cache.root;
    upper.replace(upper.size() - 5, 5, "CACHE");
    fs::create_directories(upper);
    fs::copy_file(good, upper + "/00100000_00000005.so");
    const std::string refused[] = {outside_dir + "/00100000_00000002.so", sibling_dir + "/00100000_00000003.so",
                                   f.dir + "/00100000_00000004.so", upper + "/00100000_00000005.so",
                                   f.dir + "/not_a_shard.so", ""};
    for (const std::string& p : refused) {
        EXPECT_EQ(overlay_publication_path_check(p.c_str(), nullptr), 0) << p;
        EXPECT_EQ(overlay_publication_open(p.c_str()), nullptr) << p;
    }
    OverlayPublication* rec = overlay_publication_open(good.c_str());
    ASSERT_NE(rec, nullptr);
    overlay_loading_freeze_set(1);
    EXPECT_EQ(overlay_publication_load(rec), 0) << "frozen: discarded";
    overlay_loading_freeze_set(0);
    rec = overlay_publication_open(good.c_str());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(overlay_publication_load(rec), 1) << overlay_loader_last_msg_get();
    rec = overlay_publication_open(good.c_str());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(overlay_publication_load(rec), 0) << "already loaded";
}

}  // namespace
