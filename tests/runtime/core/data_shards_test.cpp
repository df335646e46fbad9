// Data shards around assembled routines: capture, replay equal to an interpreted run, poisoning,
// the .dss store (persistence, hostile files, key checks) and the statistics.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "interp_testlib.h"
#include "lockstep_testlib.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/fault_reports.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"

namespace {

// KSEG0 addresses; masking with 0x1FFFFFFF gives the guest_ram offsets 0x40000 and 0x41000. They
// lie 4 KB apart, so the inputs and outputs of a short run do not overlap.
constexpr uint32_t SRC = 0x80040000, DST = 0x80041000;

// A copy of the CPU context and RAM only. Scheduler time and the captured shards are not part of
// it, so restoring a Machine repeats a call with the same inputs while keeping what was captured.
struct Machine {
    CpuContext cpu;
    std::vector<uint8_t> ram;
};

Machine snapshot() { return {g_cpu, std::vector<uint8_t>(guest_ram, guest_ram + guest_ram_size)}; }
void restore(const Machine& m) {
    g_cpu = m.cpu;
    std::memcpy(guest_ram, m.ram.data(), m.ram.size());
}

std::string stats() {
    char buf[1024];
    size_t n = data_shards_stats_json(buf, sizeof buf);
    return std::string(buf, n);
}
// A plain substring search. Patterns for counters end in a comma, so that "replays":1, does not
// also accept a count of 12.
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// One call as the memoising caller makes it: enter, run the routine unless replayed, finish.
// Returns whether it was replayed; *cycles the guest cycles it took.
bool call(uint32_t pc, uint64_t* cycles = nullptr) {
    // Scheduler time is not rewound by restore, so a call is measured as a difference.
    const uint64_t start = scheduler_now();
    const bool replayed = data_shard_enter(&g_cpu, pc) == 1;
    if (!replayed) {
        interp_until(&g_cpu, pc, 0);
        // Ends the capture that a refused entry may have armed. With shards off nothing is
        // recorded, so the same helper also makes the reference runs.
        data_shard_capture_finish(&g_cpu);
    }
    if (cycles) *cycles = scheduler_now() - start;
    return replayed;
}

// Prepares the sum_copy routine with its source, word count and destination in registers 4 to 6.
// The source holds 0x1111, 0x2222, 0x3333 and 0x4444.
struct DataShards : ::testing::Test {
    void SetUp() override {
        routines_power_on();
        for (uint32_t i = 0; i < 4; ++i) put_word((SRC & 0x1FFFFFFF) + 4 * i, 0x1111 * (i + 1));
        g_cpu.gpr[4] = SRC;
        g_cpu.gpr[5] = 4;
        g_cpu.gpr[6] = DST;
        // One run with shards off first, so that every run below starts from a warm
        // instruction cache and load-delay model, the same machine state.
        const Machine cold = snapshot();
        // The warm-up must come before shards are enabled, or it would leave a shard and the first
        // call of a test would be replayed. Restoring afterwards also removes the output it wrote.
        call(routine::SUM_COPY);
        restore(cold);
        data_shards_set_enabled(true);
    }
    // Shards, the store folder and the routine list are global and would otherwise reach the next
    // test.
    void TearDown() override { data_shards_reset(); }

    // Runs sum_copy from m with shards off: the reference result and its cycles.
    Machine interpreted(const Machine& m, uint64_t* cycles) {
        restore(m);
        data_shards_set_enabled(false);
        call(routine::SUM_COPY, cycles);
        data_shards_set_enabled(true);
        return snapshot();
    }
};

// Compares what a routine can leave behind in RAM and registers. Time is not in a Machine, so
// tests compare the cycles separately.
void expect_same(const Machine& a, const Machine& b) {
    EXPECT_EQ(std::memcmp(a.ram.data(), b.ram.data(), a.ram.size()), 0) << "RAM differs";
    for (int r = 0; r < 32; ++r) EXPECT_EQ(a.cpu.gpr[r], b.cpu.gpr[r]) << "register " << r;
    EXPECT_EQ(a.cpu.hi, b.cpu.hi);
    EXPECT_EQ(a.cpu.lo, b.cpu.lo);
    EXPECT_EQ(a.cpu.pc, b.cpu.pc);
}

TEST_F(DataShards, SecondCallIsReplayedLikeAnInterpretedRun) {
    const Machine start = snapshot();
    uint64_t captured_cycles = 0, replay_cycles = 0, interp_cycles = 0;
    EXPECT_FALSE(call(routine::SUM_COPY, &captured_cycles));
    EXPECT_EQ(data_shards_count(), 1u);
    restore(start);
    EXPECT_TRUE(call(routine::SUM_COPY, &replay_cycles));
    // Taken before the reference run, which overwrites both the CPU and RAM.
    const Machine replayed = snapshot();
    const Machine reference = interpreted(start, &interp_cycles);
    expect_same(replayed, reference);
    // 1 + 2 + 3 + 4 = 10 times 0x1111 gives 0xAAAA; the byte store behind it keeps the low byte,
    // 0xAA.
    EXPECT_EQ(ram_word(DST), 0x1111u * 10);
    EXPECT_EQ(guest_ram[(DST & 0x1FFFFFFF) + 4], uint8_t(0x1111 * 10)) << "the byte store is an output";
    // A replay runs no instructions, so the captured cycles must be credited to the scheduler or
    // guest time would fall behind.
    EXPECT_EQ(replay_cycles, interp_cycles);
    EXPECT_EQ(captured_cycles, interp_cycles);
    EXPECT_TRUE(has(stats(), "\"replays\":1,")) << stats();
}

TEST_F(DataShards, ChangedInputByteFailsVerificationAndCapturesAgain) {
    const Machine start = snapshot();
    call(routine::SUM_COPY);
    restore(start);
    guest_ram[(SRC & 0x1FFFFFFF) + 13] ^= 0x40;   // a byte of the third word
    const Machine changed = snapshot();
    EXPECT_FALSE(call(routine::SUM_COPY));
    // Routine and arguments are unchanged, so the key is the same. The stored input bytes no
    // longer match, and the new capture is added beside the old shard instead of replacing it.
    EXPECT_EQ(data_shards_count(), 2u) << "a second shard under the same key";
    EXPECT_TRUE(has(stats(), "\"verify_fail\":1,")) << stats();
    uint64_t c1 = 0, c2 = 0;
    restore(changed);
    // Two shards now share the key; the replay has to pick the one whose input bytes match RAM.
    EXPECT_TRUE(call(routine::SUM_COPY, &c1));
    expect_same(snapshot(), interpreted(changed, &c2));
    EXPECT_EQ(c1, c2);
}

// A device register can give another value at the next call, and comparing RAM would not show it.
// The routine still runs to its end, but its capture is dropped and the reason counted.
TEST_F(DataShards, IoReadPoisonsTheCapture) {
    EXPECT_FALSE(call(routine::IO_READ));
    EXPECT_EQ(data_shards_count(), 0u);
    const std::string s = stats();
    EXPECT_TRUE(has(s, "\"captures_poisoned\":1,")) << s;
    EXPECT_TRUE(has(s, "\"poison_mmio\":1,")) << s;
    EXPECT_TRUE(has(s, "\"last_poison_key\":\"0x80030100\"")) << s;
}

// Reads a stored file's header and ranges.
struct DssView {
    uint32_t key, in_count, out_count, in_total, out_total;
    std::vector<uint32_t> words;   // everything from offset 124 as words (ranges first)
};
// The top byte is made unsigned before the shift, since 0x80 or more shifted by 24 would reach the
// sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// Returns an empty vector when the file cannot be opened, so callers check the size before reading
// at an offset.
std::vector<uint8_t> read_all(const std::string& path) {
    std::vector<uint8_t> v;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) v.push_back(uint8_t(c));
        std::fclose(f);
    }
    return v;
}
// The order of directory entries is unspecified; callers use the list only for a single file or to
// remove them all.
std::vector<std::string> store_files(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().string());
    return v;
}

TEST_F(DataShards, ByteWrittenThenReadIsOnlyAnOutput) {
    ScopedTempDir root("shards");
    ASSERT_TRUE(data_shards_set_store(root.path().c_str(), "GAME"));
    g_cpu.gpr[4] = SRC;
    g_cpu.gpr[5] = 0xCAFE;
    call(routine::WRITE_THEN_READ);
    const auto files = store_files(data_shards_store_dir());
    ASSERT_EQ(files.size(), 1u);
    const std::vector<uint8_t> f = read_all(files[0]);
    // The header is 124 bytes: twelve words with magic, key, counts, totals and arguments, then 19
    // result words. One range (address and length) adds 8 bytes and its data 4.
    ASSERT_GE(f.size(), 124u + 8 + 4);
    EXPECT_EQ(std::memcmp(f.data(), "PDS1", 4), 0);
    EXPECT_EQ(le32(&f[4]), routine::WRITE_THEN_READ);
    // The routine reads only what it has just stored, so its result does not depend on what memory
    // held before.
    EXPECT_EQ(le32(&f[16]), 0u) << "no input ranges";
    EXPECT_EQ(le32(&f[20]), 1u);
    EXPECT_EQ(le32(&f[28]), 4u);
    // With no input ranges the output range follows the header directly. Its address is stored in
    // physical form, 0x40000 for 0x80040000.
    EXPECT_EQ(le32(&f[124]), SRC & 0x1FFFFFFF);
    EXPECT_EQ(le32(&f[128]), 4u);
    EXPECT_EQ(le32(&f[132]), 0xCAFEu);
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", routine::WRITE_THEN_READ, 0u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename().string(), name);
}

TEST_F(DataShards, ShardsPersistAcrossPowerOn) {
    ScopedTempDir root("shards");
    ASSERT_TRUE(data_shards_set_store(root.path().c_str(), "GAME"));
    const Machine start = snapshot();
    call(routine::SUM_COPY);
    // Drops the shards held in memory, so the replay at the end can only come from the file on
    // disk.
    data_shards_reset();
    routines_power_on();
    restore(start);
    call(routine::SUM_COPY);   // shards off: warms the caches as before the capture
    restore(start);
    ASSERT_TRUE(data_shards_set_store(root.path().c_str(), "GAME"));
    data_shards_set_enabled(true);
    uint64_t c1 = 0, c2 = 0;
    EXPECT_TRUE(call(routine::SUM_COPY, &c1));
    expect_same(snapshot(), interpreted(start, &c2));
    EXPECT_EQ(c1, c2);
}

// A .dss file written by hand: one input range and one output range.
struct Dss {
    uint32_t key = routine::SUM_COPY;
    uint32_t args[4] = {SRC, 4, DST, 0};
    std::vector<std::pair<uint32_t, uint32_t>> in{{0x40000, 4}}, out{{0x41000, 4}};
    int64_t in_total = -1, out_total = -1;
    uint32_t in_count_override = 0, out_count_override = 0;
    size_t truncate = 0;
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> f;
        auto put = [&](uint32_t x) { for (int i = 0; i < 4; ++i) f.push_back(uint8_t(x >> (8 * i))); };
        uint64_t it = 0, ot = 0;
        for (auto& r : in) it += r.second;
        for (auto& r : out) ot += r.second;
        f.insert(f.end(), {'P', 'D', 'S', '1'});
        put(key);
        put(100);
        put(0);
        put(in_count_override ? in_count_override : uint32_t(in.size()));
        put(out_count_override ? out_count_override : uint32_t(out.size()));
        put(in_total >= 0 ? uint32_t(in_total) : uint32_t(it));
        put(out_total >= 0 ? uint32_t(out_total) : uint32_t(ot));
        for (uint32_t a : args) put(a);
        // The 19 result words hold 0x5000 to 0x5012. A replay puts the first into register 1 and
        // the last into lo, which lets a test recognise them.
        for (int i = 0; i < 19; ++i) put(0x5000 + i);
        for (auto& r : in) { put(r.first); put(r.second); }
        // Copies the input bytes from RAM as it is now, so the file passes verification if RAM
        // stays unchanged. The cap of 64 keeps a huge claimed length from making a huge file. With
        // no input ranges the loop does not run and in[0] is not touched.
        for (uint64_t i = 0; i < it && i < 64; ++i) f.push_back(guest_ram[(in[0].first + i) & 0x7FFFFF]);
        for (auto& r : out) { put(r.first); put(r.second); }
        for (uint64_t i = 0; i < ot && i < 64; ++i) f.push_back(0xEE);
        if (truncate) f.resize(f.size() - truncate);
        return f;
    }
};

// Returns void because ASSERT_NE leaves the function with a plain return when the file cannot be
// created.
void write_dss(const std::string& dir, const std::string& name, const Dss& d) {
    const std::vector<uint8_t> b = d.bytes();
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

TEST_F(DataShards, HandWrittenFileIsReplayedAndHostileOnesAreSkipped) {
    ScopedTempDir root("shards");
    ASSERT_TRUE(data_shards_set_store(root.path().c_str(), "GAME"));
    const std::string dir = data_shards_store_dir();
    struct Case {
        const char* name;
        Dss d;
    };
    // Each file carries one kind of defect in an otherwise valid shard, so a missing check shows
    // up as a rejection count that is too low.
    std::vector<Case> hostile;
    {
        Dss d; d.in = {{0x800400, 4}}; hostile.push_back({"input range past the space", d});
        d = Dss(); d.out = {{0x7FFFFE, 8}, {0x800000, 0}}; d.out[0].first = 0x8003FC; hostile.push_back({"output range past the end", d});
        // 0x100 + 0xFFFFFF80 is 0x80 in 32 bits, so an end computed that way would look like a
        // small, valid address.
        d = Dss(); d.in = {{0x100, 0xFFFFFF80u}}; hostile.push_back({"length wrapping 32 bits", d});
        // A million ranges of 8 bytes would need 8 MB, while the file has 148 bytes.
        d = Dss(); d.in_count_override = 1000000; hostile.push_back({"count beyond the file", d});
        d = Dss(); d.in_total = 3; hostile.push_back({"totals disagreeing with ranges", d});
        d = Dss(); d.out_total = 0x7FFFFFFF; hostile.push_back({"total beyond the file", d});
        d = Dss(); d.truncate = 2; hostile.push_back({"short file", d});
        d = Dss(); d.key = routine::SUM_COPY + 4; hostile.push_back({"key differing from the name", d});
    }
    for (size_t i = 0; i < hostile.size(); ++i) {
        char name[32];
        // All the names carry the key of sum_copy and differ only in the second number, so a
        // single entry of that routine looks at every file.
        std::snprintf(name, sizeof name, "%08X_%08X.dss", routine::SUM_COPY, unsigned(i));
        write_dss(dir, name, hostile[i].d);
    }
    const Machine before = snapshot();
    EXPECT_EQ(data_shard_enter(&g_cpu, routine::SUM_COPY), 0);
    // The refused entry alone would not show why nothing was replayed; the counter shows that each
    // file was read and turned down.
    EXPECT_EQ(data_shard_files_rejected, hostile.size());
    EXPECT_EQ(data_shards_count(), 0u);
    EXPECT_EQ(std::memcmp(before.ram.data(), guest_ram, before.ram.size()), 0) << "memory untouched";
    data_shards_reset();

    // The good file alone is replayed: its output bytes and result registers land.
    routines_power_on();
    restore(before);
    ASSERT_TRUE(data_shards_set_store(root.path().c_str(), "GAME"));
    // The rejected files go before the routine is entered again, so the folder holds only the good
    // one when it is looked up.
    for (const auto& e : store_files(dir)) std::filesystem::remove(e);
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", routine::SUM_COPY, 0x1234u);
    write_dss(dir, name, Dss());
    data_shards_set_enabled(true);
    // Nothing is interpreted here, so the memory and registers checked below can only come from
    // the file.
    EXPECT_EQ(data_shard_enter(&g_cpu, routine::SUM_COPY), 1);
    EXPECT_EQ(ram_word(DST), 0xEEEEEEEEu);
    EXPECT_EQ(g_cpu.gpr[1], 0x5000u);
    EXPECT_EQ(g_cpu.lo, 0x5000u + 18);
}

TEST_F(DataShards, KeyPastTheRememberedTableIsLookedUpAtEveryEntry) {
    ScopedTempDir root("shards");
    ASSERT_TRUE(data_shards_set_store(root.path().c_str(), "GAME"));
    const std::string dir = data_shards_store_dir();
    // 256 keys fill the table; each call captures an empty shard (nothing runs between).
    for (uint32_t k = 0; k < 256; ++k) {
        EXPECT_EQ(data_shard_enter(&g_cpu, 0x80050000 + 4 * k), 0);
        data_shard_capture_finish(&g_cpu);
    }
    // The first key was looked up in the loop and has a place in the table; the late one is the
    // 257th and finds it full.
    const uint32_t remembered = 0x80050000, late = 0x80060000;
    for (uint32_t key : {remembered, late}) {
        // The file written below is for the value 7 in this register, so the entry made with 1
        // cannot match it.
        g_cpu.gpr[7] = 1;
        EXPECT_EQ(data_shard_enter(&g_cpu, key), 0);
        data_shard_capture_finish(&g_cpu);
        // A shard for other arguments appears on disk after the first entry.
        Dss d;
        d.key = key;
        d.args[0] = g_cpu.gpr[4];
        d.args[1] = g_cpu.gpr[5];
        d.args[2] = g_cpu.gpr[6];
        d.args[3] = 7;
        d.in.clear();
        char name[32];
        std::snprintf(name, sizeof name, "%08X_%08X.dss", key, 0xABCDu);
        write_dss(dir, name, d);
        g_cpu.gpr[7] = 7;
        // The remembered key is not looked up on disk again, so the new file goes unnoticed. The
        // late key has no place in the table, is looked up afresh and finds it.
        EXPECT_EQ(data_shard_enter(&g_cpu, key), key == late ? 1 : 0) << std::hex << key;
        // The refused entry left a capture armed, which has to end before the next key is entered;
        // after a replay there is none.
        if (shard_recording) data_shard_capture_finish(&g_cpu);
    }
    // Looking the late key up again does not add its shards twice.
    const uint32_t count = data_shards_count();
    // The replay loaded result registers from the file, so the arguments are set again to reach
    // the same shard.
    g_cpu.gpr[4] = SRC;
    g_cpu.gpr[5] = 4;
    g_cpu.gpr[6] = DST;
    g_cpu.gpr[7] = 7;
    EXPECT_EQ(data_shard_enter(&g_cpu, late), 1);
    EXPECT_EQ(data_shards_count(), count);
}

TEST_F(DataShards, StoreNeedsASingleNameForTheGame) {
    // The store sits one level inside a private folder, so "../x" would land where only this test looks.
    ScopedTempDir scratch("shards");
    const std::filesystem::path root = scratch.path() / "store";
    std::filesystem::create_directory(root);
    // Names that would leave the folder, add a level with either kind of separator, or name no
    // folder of their own. Dots inside a longer name are allowed, as the accepted one below shows.
    for (const char* id : {"../x", "a/b", "a\\b", "..", ".", ""}) {
        EXPECT_FALSE(data_shards_set_store(root.c_str(), id)) << id;
        EXPECT_STREQ(data_shards_store_dir(), "") << id;
    }
    EXPECT_TRUE(std::filesystem::is_empty(root));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "x"));
    EXPECT_TRUE(data_shards_set_store(root.c_str(), "SLUS_000.01"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "SLUS_000.01" / "datashards"));
    // Without a store a capture stays in memory.
    data_shards_set_store(nullptr, nullptr);
    call(routine::SUM_COPY);
    EXPECT_EQ(data_shards_count(), 1u);
}

TEST_F(DataShards, StatsJsonMembersInOrder) {
    call(routine::SUM_COPY);
    const std::string s = stats();
    const char* names[] = {"enabled", "enters", "replays", "captures_armed", "captures_ok", "captures_poisoned",
                           "verify_fail", "shards", "bytes_replayed", "cyc_credited", "recording", "last_key",
                           "last_poison_key", "poison_mmio", "poison_dma", "poison_thread", "poison_budget",
                           "poison_stale"};
    // Each search starts where the previous name was found, so a member out of order is reported
    // as missing. The quotes and the colon keep a name from matching part of a longer one.
    size_t at = 0;
    for (const char* n : names) {
        size_t p = s.find(std::string("\"") + n + "\":", at);
        ASSERT_NE(p, std::string::npos) << n << " in " << s;
        at = p;
    }
    EXPECT_EQ(s.front(), '"') << "members without braces";
    EXPECT_TRUE(has(s, "\"enabled\":1,\"enters\":1,\"replays\":0,\"captures_armed\":1,\"captures_ok\":1,")) << s;
    EXPECT_TRUE(has(s, "\"last_key\":\"0x80030000\",\"last_poison_key\":\"0x00000000\"")) << s;
    EXPECT_TRUE(has(s, "\"poison_stale\":0")) << s;
}

TEST_F(DataShards, ReentryPoisonsAndDisabledDoesNothing) {
    EXPECT_EQ(data_shard_enter(&g_cpu, routine::SUM_COPY), 0);
    // The capture of the first entry is still open, so the second call poisons it, and finishing
    // it afterwards stores nothing.
    EXPECT_EQ(data_shard_enter(&g_cpu, routine::SUM_COPY), 0);   // the armed routine again
    EXPECT_TRUE(has(stats(), "\"poison_stale\":1")) << stats();
    data_shard_capture_finish(&g_cpu);
    EXPECT_EQ(data_shards_count(), 0u);
    data_shards_set_enabled(false);
    EXPECT_EQ(data_shard_enter(&g_cpu, routine::SUM_COPY), 0);
    EXPECT_FALSE(shard_recording);
}

TEST_F(DataShards, SystemCallPoisonsTheCapture) {
    EXPECT_EQ(data_shard_enter(&g_cpu, routine::SUM_COPY), 0);
    g_cpu.gpr[4] = 1;   // enter critical section
    // Stands in for a system call made by the routine while it is being captured. A shard records
    // only memory and registers, so it could not repeat other effects of the call.
    hle_syscall(&g_cpu, 0);
    g_cpu.gpr[4] = SRC;
    EXPECT_TRUE(has(stats(), "\"poison_thread\":1,")) << stats();
    data_shard_capture_finish(&g_cpu);
    EXPECT_EQ(data_shards_count(), 0u);
}

}  // namespace

namespace {

// Byte loads and stores take part in the capture: a changed input byte is seen, and the byte
// store is replayed.
TEST_F(DataShards, ByteAccessesAreInputsAndOutputs) {
    guest_ram[SRC & 0x1FFFFFFF] = 0x5A;
    g_cpu.gpr[4] = SRC;
    g_cpu.gpr[5] = DST;
    const Machine start = snapshot();
    EXPECT_FALSE(call(routine::COPY_BYTE));
    restore(start);
    // Cleared so that 0x5A can only appear here through the replayed store.
    guest_ram[DST & 0x1FFFFFFF] = 0;
    EXPECT_TRUE(call(routine::COPY_BYTE));
    EXPECT_EQ(guest_ram[DST & 0x1FFFFFFF], 0x5A);
    restore(start);
    guest_ram[SRC & 0x1FFFFFFF] = 0x77;
    EXPECT_FALSE(call(routine::COPY_BYTE)) << "the byte read is an input";
    // An outdated replay would have left 0x5A instead.
    EXPECT_EQ(guest_ram[DST & 0x1FFFFFFF], 0x77);
    EXPECT_TRUE(has(stats(), "\"verify_fail\":1,")) << stats();
}

// The routines of the title configuration are reported with the switch; nothing places the
// entry call in this system, so even switched on the feature says it is not active.
TEST_F(DataShards, ConfiguredRoutinesAreReportedButInactive) {
    EXPECT_TRUE(has(stats(), ",\"routines\":0,\"first_routine\":\"0x00000000\",\"active\":0")) << stats();
    // The zero comes first on purpose: it must neither be counted nor be reported as the first
    // routine.
    const uint32_t funcs[] = {0, 0x80011808, 0x800117B8};
    data_shards_set_routines(funcs, 3);   // a zero entry is no routine
    data_shards_set_enabled(true);
    const std::string s = stats();
    EXPECT_TRUE(has(s, "\"enabled\":1,\"enters\":0,")) << s;
    EXPECT_TRUE(has(s, ",\"routines\":2,\"first_routine\":\"0x80011808\",\"active\":0")) << s;
    data_shards_reset();
    EXPECT_TRUE(has(stats(), ",\"routines\":0,")) << stats();
}

}  // namespace
