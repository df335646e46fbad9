/*
 * Checks how native functions from shards become candidates for a guest entry address, and when
 * one may run: the bytes in RAM must match the manifest's CRC and the code must have an acceptable
 * shape. start() loads the guest code, put() builds a shard, and the tests either load it by path
 * with overlay_dll_load or let the lazy loader choose among shards found by the init scan. Shards
 * for the lazy loader therefore have to exist before overlay_test_init. Two tests run native code,
 * one against the interpreter and one calling back into guest code.
 */
#include "runtime/overlay/overlay_candidates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/trace/event_ring.h"
#include "overlay_testlib.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_code_check.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_runtime.h"
#include "../core/interp_testlib.h"

namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
const Ranges F1 = {{0x80100000, 0x14}};
// The second range runs from 0x80100020 to 0x80100037, so a write at 0x80100024 spoils a shard
// with F1_WIDE but not one with F1.
const Ranges F1_WIDE = {{0x80100000, 0x14}, {0x80100020, 0x18}};
constexpr uint32_t KSEG0 = 0x80000000;

// The hand translation of the first fixture function.
const char* const F1_BODY =
    "uint32_t* r = c->gpr;\n"
    "    r[2] = r[4] + r[5]; r[3] = r[4] << 2; r[8] = r[5] ^ 0x5A5Au; r[2] = r[2] - r[6];\n"
    "    c->pc = r[31]; pending += 5;";

OverlayTestCache start() {
    overlay_test_power_on();
    load_guest("ovl_funcs.bin", 0x100000);
    return overlay_test_cache();
}

std::string put(const OverlayTestCache& cache, const char* backend, const char* name, const Ranges& ranges,
                const char* extra_manifest = "") {
    const std::string path = cache.tree(backend) + "/" + name;
    std::string log;
    EXPECT_TRUE(build_shard(backend, shard_source(shard_func(0x80100000, F1_BODY)), path, &log)) << log;
    write_file_text(shard_sidecar(path, ".ranges"), std::string(extra_manifest) +
                                                    manifest_text({{0x80100000, ram_ranges_crc(ranges), ranges}}));
    return path;
}

TEST(OverlayCandidates, GccWinsAndAStaleCandidateGivesWayUntilItsBytesReturn) {
    const OverlayTestCache cache = start();
    overlay_test_init(cache);
    const std::string tcc = put(cache, "tcc", "00100000_00000001.so", F1);
    const std::string gcc = put(cache, "gcc", "00100000_00000002.so", F1_WIDE);
    ASSERT_EQ(overlay_dll_load(tcc.c_str(), nullptr), 1);
    ASSERT_EQ(overlay_dll_load(gcc.c_str(), nullptr), 1);
    ASSERT_EQ(overlay_candidate_count(), 2);
    EXPECT_EQ(overlay_candidate_stats().registered, 2u);
    const int gcc_index = overlay_candidate_lookup(KSEG0, 0x100000);
    ASSERT_GE(gcc_index, 0);
    EXPECT_EQ(overlay_candidate_at(gcc_index)->rank, 2);
    EXPECT_EQ(overlay_candidate_chain(0x100000), gcc_index) << "the chain starts with the highest rank";
    EXPECT_EQ(overlay_candidate_lookup(0xA0000000, 0x100000), -1) << "another segment";

    // One byte of the gcc shard's second range changes: the tcc candidate still matches.
    const uint8_t old = guest_ram[0x100024];
    // XOR with 0xFF guarantees a different byte. After the write and the lookup the gcc candidate
    // is stale (state 1), registered has dropped from 2 to 1, and the tcc candidate answers.
    bus_write8(0x80100024, uint8_t(old ^ 0xFF));
    const int tcc_index = overlay_candidate_lookup(KSEG0, 0x100000);
    ASSERT_GE(tcc_index, 0);
    EXPECT_EQ(overlay_candidate_at(tcc_index)->rank, 1);
    EXPECT_EQ(overlay_candidate_at(gcc_index)->state, 1);
    EXPECT_EQ(overlay_candidate_stats().registered, 1u);
    EXPECT_EQ(overlay_candidate_stats().invalidations, 1u);

    // The old byte back: the next match recomputes the CRC and the gcc candidate runs again.
    const uint64_t fast = overlay_candidate_stats().gen_fastpath;
    const uint64_t attempts = overlay_candidate_stats().reval_attempts;
    bus_write8(0x80100024, old);
    EXPECT_EQ(overlay_candidate_match(gcc_index, KSEG0, 0x100000), 1);
    // One more attempt and no fast-path hit show that the CRC was really recomputed and no earlier
    // result was reused.
    EXPECT_EQ(overlay_candidate_stats().reval_attempts, attempts + 1);
    EXPECT_EQ(overlay_candidate_stats().gen_fastpath, fast);
    EXPECT_EQ(overlay_candidate_stats().registered, 2u);

    // After a state load every candidate recomputes at its next match.
    overlay_region_generation_age();
    const uint64_t before = overlay_candidate_stats().reval_attempts;
    EXPECT_EQ(overlay_candidate_match(gcc_index, KSEG0, 0x100000), 1);
    EXPECT_EQ(overlay_candidate_match(tcc_index, KSEG0, 0x100000), 1);
    // Two matches, two attempts: even the tcc candidate, whose range was not written, has to prove
    // its bytes again.
    EXPECT_EQ(overlay_candidate_stats().reval_attempts, before + 2);
}

TEST(OverlayCandidates, OnlyTheLowestRangeStartIsAnEntry) {
    const OverlayTestCache cache = start();
    overlay_test_init(cache);
    const Ranges r = {{0x80100000, 0x14}};
    const ManifestEntry e = manifest_entry(0x80100008, r, ram_ranges_crc(r));
    ASSERT_EQ(overlay_candidate_create(0x100008, nullptr, &e, 0, 1), 1);
    EXPECT_EQ(overlay_candidate_at(0)->state, 0) << "bytes and shape match";
    // Entry 0x100008 lies inside the range but is not its start, so it is refused although the
    // state is 0. The next lookup asks for the start itself, but this candidate was created for
    // another entry.
    EXPECT_EQ(overlay_candidate_lookup(KSEG0, 0x100008), -1);
    EXPECT_EQ(overlay_candidate_lookup(KSEG0, 0x100000), -1);
}

TEST(OverlayCandidates, LookupsScanTheWholeTableOnceThePagePoolIsExhausted) {
    const OverlayTestCache cache = start();
    overlay_test_init(cache);
    // 128 candidates over all 2,048 pages use the 262,144 page nodes; their ranges lie past 2 MB.
    const Ranges huge = {{0x80000000, 0x7FFFFC}};
    // From 0x80000000, 0x7FFFFC bytes reach into page 2,047, so one candidate links 2,048 pages of
    // 4 KB, and 128 times 2,048 is 262,144 or 0x40000, the link count checked below.
    const ManifestEntry big = manifest_entry(0x80000000, huge, 0);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(overlay_candidate_create(0, nullptr, &big, 0, 0), 1);
    EXPECT_FALSE(overlay_page_list_overflow());
    EXPECT_EQ(overlay_page_links(), 0x40000u);
    const ManifestEntry f1 = manifest_entry(0x80100000, F1, ram_ranges_crc(F1));
    // No node is left for this one: creating it still succeeds but raises the overflow flag.
    ASSERT_EQ(overlay_candidate_create(0x100000, nullptr, &f1, 0, 1), 1);
    EXPECT_TRUE(overlay_page_list_overflow());
    // Index 128 follows the big candidates 0 to 127. Those were created for entry 0, so none of
    // them competes for 0x100000.
    EXPECT_EQ(overlay_candidate_lookup(KSEG0, 0x100000), 128);
}

TEST(OverlayCandidates, CodeCheckShapes) {
    overlay_test_power_on();
    struct Case {
        std::vector<uint32_t> words;
        int ok;
        const char* what;
    };
    // In the second case the jump is the last of three words, so its delay slot would start at
    // byte 12, just where the 12-byte range ends. The first case has the jump one word earlier and
    // passes.
    const Case cases[] = {
        {{0x00851021, 0x03E00008, 0x00000000}, 1, "jr ra with its delay slot"},
        {{0x00851021, 0x00000000, 0x03E00008}, 0, "delay slot outside the range"},
        {{0x03E00008, 0x10000002}, 0, "branch in a delay slot"},
        {{0x50000001, 0x00000000}, 0, "branch-likely"},
        {{0x45000001, 0x00000000}, 0, "coprocessor branch"},
        {{0x04120001, 0x00000000}, 0, "REGIMM with rt 18"},
        {{0x04110001, 0x00000000, 0x03E00008, 0x00000000}, 1, "BGEZAL"},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.words.size(); ++i) put_word(0x200000 - 0x100 + uint32_t(4 * i), c.words[i]);
        const uint32_t start = 0x801FFF00, len = uint32_t(4 * c.words.size());
        EXPECT_EQ(overlay_code_check(&start, &len, 1), c.ok) << c.what;
    }
    const uint32_t starts[2] = {0x80100000, 0x80100002};
    const uint32_t lens[2] = {8, 8};
    EXPECT_EQ(overlay_code_check(starts, lens, 0), 0);
    EXPECT_EQ(overlay_code_check(starts + 1, lens + 1, 1), 0) << "unaligned";
    // 0x801FFFFC plus 8 is 0x80200004, so the second word starts exactly at the end of RAM.
    const uint32_t past = 0x801FFFFC, eight = 8;
    EXPECT_EQ(overlay_code_check(&past, &eight, 1), 0) << "past the end of 2 MB of RAM";
}

TEST(OverlayCandidates, LazyLoaderPrefersTheBestShardAndNeverRetriesOrReloads) {
    const OverlayTestCache cache = start();
    const std::string tcc = put(cache, "tcc", "00100000_00000001.so", F1);
    const std::string gcc = put(cache, "gcc", "00100000_00000002.so", F1);
    // Matches memory but its pair line has no export: its load gives nothing.
    const std::string broken = put(cache, "gcc", "00100000_00000003.so", F1, "P 77\n");
    // Files written in quick succession can have almost the same time; the extra hour makes the
    // broken shard clearly the newest, and so the first gcc shard to be tried.
    std::filesystem::last_write_time(broken, std::filesystem::last_write_time(gcc) + std::chrono::hours(1));
    overlay_test_init(cache);
    ASSERT_EQ(overlay_dll_count(), 3);
    EXPECT_EQ(overlay_shard_matches_memory(0x00100000, 2), 1);
    EXPECT_EQ(overlay_shard_matches_memory(0x00100000, 9), 0);

    // The newest gcc shard fails; the next attempt takes the other gcc shard.
    EXPECT_EQ(overlay_region_lazy_load(KSEG0, 0x100000), 1);
    EXPECT_TRUE(overlay_loaded_contains(gcc.c_str()));
    EXPECT_FALSE(overlay_loaded_contains(tcc.c_str()));
    // The failure is remembered in the table entry, which keeps later calls from trying this shard
    // again.
    EXPECT_EQ(overlay_dll_at(overlay_dll_find(broken.c_str()))->load_failed, 1);
    EXPECT_EQ(overlay_candidate_stats().file_found, 1u);
    EXPECT_EQ(overlay_regions_checked(), 1);

    const uint64_t loads = overlay_loader_stats().loads;
    EXPECT_EQ(overlay_region_lazy_load(KSEG0, 0x100000), 1) << "only the tcc shard is left";
    EXPECT_TRUE(overlay_loaded_contains(tcc.c_str()));
    // Two shards are loaded and one is marked failed, so nothing is left: the call returns 0 and
    // the load count does not move again.
    EXPECT_EQ(overlay_region_lazy_load(KSEG0, 0x100000), 0);
    EXPECT_EQ(overlay_loader_stats().loads, loads + 1);

    // Other bytes in memory: nothing matches any more.
    overlay_candidates_invalidate_all();
    EXPECT_EQ(overlay_regions_checked(), 0);
}

TEST(OverlayCandidates, TranslatedFunctionMatchesTheInterpreter) {
    const OverlayTestCache cache = start();
    overlay_test_init(cache);
    const std::string path = put(cache, "tcc", "00100000_00000001.so", F1);
    ASSERT_EQ(overlay_dll_load(path.c_str(), nullptr), 1);
    const int ci = overlay_candidate_lookup(KSEG0, 0x100000);
    ASSERT_GE(ci, 0);

    // The first row gives r2 = 1 + 2 - 3 = 0, r3 = 4 and r8 = 2 ^ 0x5A5A = 0x5A58. The second
    // makes the addition wrap, and the third shifts the only set bit of r4 out of the register.
    const uint32_t args[][3] = {{1, 2, 3}, {0xFFFFFFFF, 0x12345678, 0x80000000}, {0x40000000, 0, 7}};
    for (const auto& a : args) {
        auto prepare = [&](CpuContext* cpu) {
            cpu->gpr[4] = a[0];
            cpu->gpr[5] = a[1];
            cpu->gpr[6] = a[2];
            cpu->gpr[31] = 0x80100F00;
        };
        prepare(&g_cpu);
        g_cpu.pc = 0;
        // Copied before the interpreter runs, so both sides start from the same registers;
        // dispatch_dynamic changes g_cpu in place.
        CpuContext native = g_cpu;
        dispatch_dynamic(&g_cpu, 0x80100000, 0x80100F00);
        const CpuContext interpreted = g_cpu;
        overlay_candidate_at(ci)->fn(&native);
        for (int r = 1; r < 32; ++r) EXPECT_EQ(native.gpr[r], interpreted.gpr[r]) << "r" << r << " args " << a[0];
        EXPECT_EQ(native.pc, interpreted.pc);
        // The native body added 5 to the shard's pending count, so the owning shard's flush
        // function is called before the next row runs.
        overlay_owner_flush(overlay_candidate_at(ci)->dll)();
    }
}


TEST(OverlayCandidates, NativeCodeCallsGuestCodeThroughTheHostTable) {
    const OverlayTestCache cache = start();
    overlay_test_init(cache);
    const std::string path = cache.tree("tcc") + "/00100000_00000001.so";
    // Keeps its caller's return address, calls the guest function at 0x80100020 (v0 = 3 * a0)
    // through slot 0, then adds one.
    const std::string body =
        "uint32_t ra = c->gpr[31];\n"
        "    c->gpr[31] = 0x80100F00u;\n"
        "    api->api_call_guest((OverlayCpu*)c, 0x80100020u, 0x80100F00u);\n"
        "    c->gpr[2] += 1; c->gpr[31] = ra; c->pc = ra;";
    std::string log;
    ASSERT_TRUE(build_shard("tcc", shard_source(shard_func(0x80100000, body)), path, &log)) << log;
    write_file_text(shard_sidecar(path, ".ranges"), manifest_text({{0x80100000, ram_ranges_crc(F1), F1}}));
    ASSERT_EQ(overlay_dll_load(path.c_str(), nullptr), 1);
    // A value to recognise later: the guest call may change exec_mode, and the last check wants 7
    // back.
    exec_mode = 7;
    g_cpu.gpr[4] = 5;
    g_cpu.gpr[31] = 0x80100E00;
    overlay_candidate_at(0)->fn(&g_cpu);
    // With a0 = 5 the guest function returns 15, and the native code adds 1.
    EXPECT_EQ(g_cpu.gpr[2], 16u);
    // The body overwrote r31 with 0x80100F00 for the inner call, so a pc of 0x80100E00 shows that
    // it put its own return address back.
    EXPECT_EQ(g_cpu.pc, 0x80100E00u);
    EXPECT_EQ(exec_mode, 7u) << "restored after the guest call";
}

}  // namespace
