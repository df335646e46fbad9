// Lockstep: record and replay of an assembled routine (interpreter against interpreter), and the
// function and block comparisons on hand-written translated functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "interp_testlib.h"
#include "lockstep_testlib.h"
#include "runtime/core/bus.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/lockstep_hooks.h"
#include "runtime/core/lockstep_irq.h"
#include "runtime/core/memory_map.h"

namespace {

// This address lies in the cached mirror that guest code uses; masking it with 0x1FFFFFFF gives
// physical 0x40000, the form that put_word takes.
constexpr uint32_t DATA = 0x80040000;

// Works on a copy of g_cpu, so record and replay can each start from a fresh set of registers. r31
// is 0, the same value the tests hand to interp_until as its last argument.
CpuContext routine_entry(uint32_t a1) {
    CpuContext c = g_cpu;
    c.gpr[4] = DATA;
    c.gpr[5] = a1;
    c.gpr[31] = 0;
    return c;
}

// The routine's stored sum depends on these two words: with a1 = 0x20 it writes 0x100 + 0x20 + 7 =
// 0x127 to DATA + 4.
void place_data() {
    put_word(DATA & 0x1FFFFFFF, 0x100);
    put_word((DATA & 0x1FFFFFFF) + 8, 7);
}

struct LockstepRecordReplay : ::testing::Test {
    void SetUp() override {
        routines_power_on();
        place_data();
    }
    void TearDown() override { lockstep_reset(); }
};

// Each case records the routine once and replays it once, with an extra read on one side or a
// different a1. A replay passes only if each access matches and the whole trace is used up, so a
// surplus read, a missing read and a changed value fail in three distinguishable ways.
TEST_F(LockstepRecordReplay, ReplayAgainstRecording) {
    struct Case {
        const char* name;
        int record_extra, replay_extra;
        uint32_t replay_a1;
        bool ok, exhausted;
        int32_t kind;
        bool fewer;
    };
    const Case cases[] = {
        {"same accesses", 0, 0, 0x20, true, false, 0, false},
        {"one extra read", 0, 1, 0x20, false, true, 0, false},
        {"one read fewer", 1, 0, 0x20, false, false, 0, true},
        {"a write with another value", 0, 0, 0x21, false, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lockstep_reset();
        CpuContext rec = routine_entry(0x20);
        ASSERT_TRUE(lockstep_record_begin());
        interp_until(&rec, routine::MIXED_ACCESS, 0);
        for (int i = 0; i < c.record_extra; ++i) bus_read32(DATA);
        uint32_t ops = 0;
        bool irq = true;
        ASSERT_TRUE(lockstep_record_end(&ops, &irq));
        // The routine itself makes four bus accesses; the direct bus_read32 calls come on top and
        // are recorded as well.
        EXPECT_EQ(ops, 4u + c.record_extra);
        EXPECT_FALSE(irq);
        // Sampled between the two runs. In the last case a replay that really stored would change
        // this word from 0x127 to 0x128.
        const uint32_t ram_before = ram_word(DATA + 4);

        CpuContext rep = routine_entry(c.replay_a1);
        ASSERT_TRUE(lockstep_replay_begin());
        interp_until(&rep, routine::MIXED_ACCESS, 0);
        for (int i = 0; i < c.replay_extra; ++i) bus_read32(DATA);
        uint32_t replayed = 0, pc = 0, addr = 0, expected = 0, actual = 0;
        int32_t kind = -1;
        EXPECT_EQ(lockstep_replay_end(&replayed, &kind, &pc, &addr, &expected, &actual), c.ok);
        EXPECT_EQ(lockstep_trace_state.exhausted, c.exhausted);
        EXPECT_EQ(kind, c.kind);
        // Running short is reported through the count alone: with one recorded extra read the
        // replay takes 4 of 5 accesses, while kind stays 0 and exhausted stays false.
        EXPECT_EQ(replayed < lockstep_trace_state.trace_ops, c.fewer);
        EXPECT_EQ(ram_word(DATA + 4), ram_before) << "a replay never stores";
        if (c.kind == 3) {
            EXPECT_EQ(replayed, lockstep_trace_state.trace_ops) << "the mismatching write is consumed";
            EXPECT_EQ(addr, DATA + 4);
            // The expected value comes from the replaying interpreter (a1 = 0x21), the actual
            // value from the recording (a1 = 0x20).
            EXPECT_EQ(expected, 0x100u + 0x21 + 7);
            EXPECT_EQ(actual, 0x100u + 0x20 + 7);
        }
        EXPECT_EQ(lockstep_state, 0);
        EXPECT_EQ(lockstep_stepping, 0);
    }
}

TEST_F(LockstepRecordReplay, RecordBeginDuringReplayIsRefused) {
    CpuContext rec = routine_entry(0x20);
    ASSERT_TRUE(lockstep_record_begin());
    interp_until(&rec, routine::MIXED_ACCESS, 0);
    ASSERT_TRUE(lockstep_record_end(nullptr, nullptr));
    ASSERT_TRUE(lockstep_replay_begin());
    // Puts the replay under way, with one of the four recorded accesses taken, before the refused
    // calls are tried.
    bus_read32(DATA);
    const LockstepTrace before = lockstep_trace_state;
    EXPECT_FALSE(lockstep_record_begin());
    EXPECT_EQ(std::memcmp(&before, &lockstep_trace_state, sizeof before), 0);
    EXPECT_EQ(lockstep_state, 2);
    EXPECT_EQ(lockstep_mode, 2);
    EXPECT_EQ(lockstep_stepping, 1);
    EXPECT_FALSE(lockstep_replay_begin());
    lockstep_abort();
}

// The interrupt note sets a flag next to the trace and is not counted as an access, so ops stays 1
// and it is left to the caller to discard the recording.
TEST_F(LockstepRecordReplay, InterruptDuringRecordIsReportedNotFatal) {
    ASSERT_TRUE(lockstep_record_begin());
    bus_read32(DATA);
    lockstep_irq_note();
    uint32_t ops = 0;
    bool irq = false;
    EXPECT_TRUE(lockstep_record_end(&ops, &irq));
    EXPECT_TRUE(irq);
    EXPECT_EQ(ops, 1u);
}

// A spoiled recording fails at its end and cannot be replayed, yet it does not block the next one:
// the second half begins a new recording straight after the overflow.
TEST_F(LockstepRecordReplay, OverflowAndConflictSpoilTheRecording) {
    ASSERT_TRUE(lockstep_record_begin());
    // One read more than the trace can hold; the last one sets overflow and leaves trace_ops at
    // the capacity.
    for (uint32_t i = 0; i < LOCKSTEP_TRACE_CAPACITY + 1; ++i) bus_read32(DATA);
    EXPECT_TRUE(lockstep_trace_state.overflow);
    EXPECT_EQ(lockstep_trace_state.trace_ops, LOCKSTEP_TRACE_CAPACITY);
    EXPECT_FALSE(lockstep_record_end(nullptr, nullptr));
    EXPECT_FALSE(lockstep_replay_begin());

    ASSERT_TRUE(lockstep_record_begin());
    uint32_t sr = 1u << 16;   // isolate cache
    bus_bind_status_word(&sr);
    bus_write32(DATA, 0x1234);
    // The bus holds a pointer to the local sr, so it has to be unbound before the test returns.
    bus_bind_status_word(nullptr);
    EXPECT_TRUE(lockstep_trace_state.conflict);
    EXPECT_FALSE(lockstep_record_end(nullptr, nullptr));
    EXPECT_FALSE(lockstep_replay_begin());
}

// ---- Comparisons on a hand-written translation ----
// Guest code at 0x13000:  lw t0,0(a0) / nop / addu v0,t0,a1 / sw v0,4(a0) / jr ra / addiu a1,a1,1
constexpr uint32_t FN = 0x13000, NEXT_BLOCK = 0x80013100;
// The interpreter runs these words while fx_checked does the same work by hand, so the two must
// stay in step. With a0 = DATA and a1 = 0x20 they load 0x100, store 0x120 at DATA + 4 and leave a1
// at 0x21, because the addiu sits in the delay slot of jr and still executes.
const uint32_t fn_words[] = {0x8C880000, 0x00000000, 0x01051021, 0xAC820004, 0x03E00008, 0x24A50001};

enum Variant { FAITHFUL, REG5, WRITE_VAL, READ_ADDR, WRITE_ADDR, NO_STORE, NO_HOOK, WITH_IRQ };
// A global, because the dispatch table calls fx_checked with the CPU context only; set it before
// each call.
Variant variant;

// Each variant other than FAITHFUL departs from fn_words, or from the hook protocol, in exactly
// one place, so a report can be tied to one cause. Memory goes through cpu->read32 and
// cpu->write32, where the accesses can be recorded.
void fx_checked(CpuContext* cpu) {
    cpu->pc = 0;
    if (variant != NO_HOOK) lockstep_block_hook(0x80000000u | FN, cpu);
    if (variant == WITH_IRQ) lockstep_irq_note();   // as the interrupt check does on a delivery
    uint32_t* r = cpu->gpr;
    r[8] = cpu->read32(r[4] + (variant == READ_ADDR ? 16 : 0));
    r[2] = r[8] + r[5];
    if (variant != NO_STORE) cpu->write32(r[4] + (variant == WRITE_ADDR ? 8 : 4), r[2] + (variant == WRITE_VAL ? 1 : 0));
    // The delay-slot increment; REG5 adds 2, which leaves memory traffic identical and shows up
    // only in the final registers.
    r[5] += variant == REG5 ? 2 : 1;
    cpu->pc = r[31];
}

const CodeSignature sigs[] = {{FN, sizeof fn_words}};
const GameDispatchEntry rows[] = {{FN, 0, 0, 1, fx_checked}};

// The table and its index are static because dispatch_tables_set receives a pointer that is used
// after this function returns. The vector must not be resized, as the table keeps its data
// pointer.
const GameDispatchTable* checked_table() {
    static std::vector<uint16_t> index(16, 0);
    index[0] = 1;
    static const GameDispatchTable t = {rows, 1, index.data(), FN, 16, sigs, 1, 0x10000, 0x9B000};
    return &t;
}

struct LockstepCompare : ::testing::Test {
    std::vector<uint8_t> text;
    void SetUp() override {
        routines_power_on();
        place_data();
        text.assign(0x4000, 0);
        // The image starts at 0x10000, so FN lands at offset 0x3000 of 0x4000. The same bytes go
        // to guest RAM and to the text guard, so that the code in RAM agrees with the guarded
        // image.
        std::memcpy(text.data() + (FN - 0x10000), fn_words, sizeof fn_words);
        std::memcpy(guest_ram + 0x10000, text.data(), text.size());
        text_guard_set_image(0x10000, text.data(), uint32_t(text.size()));
        dispatch_tables_set(nullptr, checked_table());
        // Frame 5 is inside the window 1-100 used by most tests and outside the window 10-20 used
        // by the skip test.
        cur_frame = 5;
        g_cpu.gpr[4] = DATA;
        g_cpu.gpr[5] = 0x20;
        g_cpu.gpr[31] = NEXT_BLOCK;
    }
    void TearDown() override {
        lockstep_reset();
        dispatch_tables_set(nullptr, nullptr);
        cur_frame = 0;
    }
};

// The returned length is used as it is, so fn must return the number of characters written, at
// most 8192 and without a terminator.
std::string report(size_t (*fn)(char*, size_t)) {
    std::vector<char> buf(8192);
    size_t n = fn(buf.data(), buf.size());
    return std::string(buf.data(), n);
}

// The member names of a report in order of appearance must be the expected list.
void expect_members(const std::string& json, const std::vector<std::string>& names) {
    // Searches only forward from the previous hit, so a swapped pair fails, while additional
    // members in between go unnoticed. The quotes and colon in the pattern keep a string value
    // from passing as a name.
    size_t at = 0;
    for (const std::string& n : names) {
        size_t p = json.find("\"" + n + "\":", at);
        ASSERT_NE(p, std::string::npos) << n << " missing or out of order in " << json;
        at = p;
    }
}

void expect_parses(const std::string& json) {
    ScopedTempDir dir("lockstep-json");
    const std::string path = dir / "r.json";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(json.data(), 1, json.size(), f);
    // Closing flushes the text to disk before the other process reads it; the directory object has
    // to live until that command has finished.
    std::fclose(f);
    const std::string cmd = "python3 -m json.tool '" + path + "' > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << json;
}

// One dispatch of the checked function with a fresh check (window frames 1-100); its report.
std::string checked_call(Variant v) {
    lockstep_reset();
    lockstep_func_set_window(1, 100);
    variant = v;
    // The call changes r2, r5, r8 and pc; restoring them gives the next case a1 = 0x20 again
    // instead of 0x21.
    const CpuContext saved = g_cpu;
    EXPECT_TRUE(nested_static_call(&g_cpu, FN));
    g_cpu = saved;
    return report(lockstep_func_report_json);
}

TEST_F(LockstepCompare, FunctionCheckFindsRegisterAndWriteDifferences) {
    struct Case {
        Variant v;
        bool found;
        const char* kind;
        uint32_t reg;
    };
    const Case cases[] = {
        {FAITHFUL, false, "none", 0},
        {REG5, true, "gpr", 5},
        {WRITE_VAL, true, "write-val", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string j = checked_call(c.v);
        EXPECT_NE(j.find(std::string("\"found\":") + (c.found ? "true" : "false")), std::string::npos) << j;
        EXPECT_NE(j.find(std::string("\"kind\":\"") + c.kind + "\""), std::string::npos) << j;
        EXPECT_NE(j.find("\"segments_checked\":1,"), std::string::npos) << j;
        if (c.v == REG5) {
            EXPECT_NE(j.find("\"reg\":5,"), std::string::npos) << j;
        }
        if (c.v == WRITE_VAL) {
            // The trace shows the value the translated function wrote: 0x100 + 0x20 plus the 1
            // added by WRITE_VAL.
            EXPECT_NE(j.find("\"W4:80040004=00000121\""), std::string::npos) << j;
        }
        EXPECT_EQ(lockstep_state, 0);
        EXPECT_EQ(lockstep_stepping, 0);
        expect_parses(j);
        expect_members(j, {"found", "kind", "frame", "entry", "pc", "addr", "interp_expected", "compiled_actual",
                           "reg", "segments_checked", "skipped_irq", "skipped_overflow", "skipped_unhandled",
                           "skipped_conflict", "skipped_disabled", "window", "trace_ops", "replay_ops", "steps",
                           "div_idx", "trace"});
    }
}

// A skipped call must raise its own counter and leave segments_checked at 0, so that it is not
// mistaken for a comparison that passed.
TEST_F(LockstepCompare, FunctionCheckSkipsWhatItCannotCompare) {
    struct Case {
        Variant v;
        const char* counter;
    };
    const Case cases[] = {{NO_HOOK, "skipped_unhandled"}, {WITH_IRQ, "skipped_irq"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        const std::string j = checked_call(c.v);
        EXPECT_NE(j.find(std::string("\"") + c.counter + "\":1,"), std::string::npos) << j;
        EXPECT_NE(j.find("\"segments_checked\":0,"), std::string::npos) << j;
        EXPECT_EQ(lockstep_state, 0);
    }
}

TEST_F(LockstepCompare, FunctionCheckOutsideItsWindowIsSkipped) {
    lockstep_func_set_window(10, 20);
    // REG5 would be reported if the check ran, so found being false here shows that no comparison
    // took place.
    variant = REG5;
    ASSERT_TRUE(nested_static_call(&g_cpu, FN));
    const std::string j = report(lockstep_func_report_json);
    EXPECT_NE(j.find("\"found\":false"), std::string::npos) << j;
    EXPECT_NE(j.find("\"skipped_disabled\":1,"), std::string::npos) << j;
}

// Calls fx_checked directly, without dispatch: its own hook opens the block and the hook for
// NEXT_BLOCK closes it and triggers the re-run. With NO_STORE the trace holds only the read, so
// the interpreter's sw finds nothing left to match, hence trace-exhausted.
TEST_F(LockstepCompare, BlockCheckNamesItsKinds) {
    struct Case {
        Variant v;
        const char* kind;
    };
    const Case cases[] = {
        {FAITHFUL, "none"}, {WRITE_VAL, "write-val"}, {READ_ADDR, "read-addr"},
        {WRITE_ADDR, "write-addr"}, {NO_STORE, "trace-exhausted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        lockstep_reset();
        lockstep_set_window(1, 100);
        variant = c.v;
        CpuContext saved = g_cpu;
        fx_checked(&g_cpu);
        lockstep_block_hook(NEXT_BLOCK, &g_cpu);   // the next block starts: the last one is re-run
        // Restored only after the second hook, which needs the registers as the block left them
        // for its comparison.
        g_cpu = saved;
        const std::string j = report(lockstep_report_json);
        EXPECT_NE(j.find(std::string("\"kind\":\"") + c.kind + "\""), std::string::npos) << j;
        EXPECT_NE(j.find("\"blocks_checked\":1,"), std::string::npos) << j;
        expect_parses(j);
        expect_members(j, {"found", "kind", "frame", "block", "pc", "addr", "interp_expected", "compiled_actual", "reg",
                           "blocks_checked", "window", "div_idx", "trace"});
        lockstep_reset();
    }
}

}  // namespace
