// The switches and instruments the debug server arms when it starts.
#include "diagnostics/server/debug_instruments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "diagnostics/commands/debug_input.h"
#include "diagnostics/frame_history.h"
#include "diagnostics/guest_call_watch.h"
#include "runtime/trace/record_frame.h"

namespace {

// Sets environment switches, runs the two start-up groups of the debug server and compares the
// printed lines and the resulting global state. The first group arms the pad type, probes and
// watches through debug_instruments_arm_switches; the second allocates the rings and installs the
// trace ranges through debug_instruments_allocate. Each group reads the environment when it is
// called, so a variable has to be set before the call. A switch the tests use must be in this
// list, or its value would carry over into later cases.
const char* const kSwitches[] = {
    "PSX_DEBUG_INITIAL_PAD_TYPE", "PSX_RECORD_FRAME", "PSX_READ_WATCH",        "PSX_QZ_INTRO_PROBE",
    "PSX_PC_PROBE",               "PSX_CYC_WATCH",    "PSX_CYC_WATCH_N",       "PSX_WTRACE_BOOT_RANGES",
    "PSX_FN_FILTER",              "PSX_FNTRACE_ARM",
};

struct InstrumentsTest : ::testing::Test {
    void SetUp() override { clear(); }
    void TearDown() override {
        clear();
        // clear() leaves the rings and the frame history alone; the second group allocates them,
        // so they are dropped here.
        debug_instruments_reset();
        frame_history_reset();
    }
    static void clear() {
        for (const char* name : kSwitches) unsetenv(name);
        debug_input_reset();
        record_frame_reset();
        guest_call_watch_reset();
        pc_probe() = PcProbe{};
    }
    // Runs the first group with the given switches; returns stdout + "|" + stderr.
    static std::string arm(std::initializer_list<std::pair<const char*, const char*>> env) {
        // Each call starts from nothing, so switches from an earlier call do not add up. The armed
        // state stays afterwards for the caller to check.
        clear();
        for (const auto& [name, value] : env) setenv(name, value, 1);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        debug_instruments_arm_switches();
        std::string out = ::testing::internal::GetCapturedStdout();
        // The bar shows which stream a line went to: "text|" was printed to stdout, "|text" to
        // stderr.
        return out + "|" + ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(InstrumentsTest, FirstGroupSwitchesPrintTheirLines) {
    struct Case {
        const char* name;
        const char* value;
        const char* output;
    };
    // A pad type must be a whole number from 0 to 2, decimal or hex, so "1x" is refused and not
    // read as 1. Watch addresses lose their segment bits: 0x80012000 is shown as 0x00012000. A
    // missing end is shown as 0, and the hit limit is 16 unless another is given.
    static const Case cases[] = {
        {"PSX_DEBUG_INITIAL_PAD_TYPE", "1", "tanvelisk: debug cold-boot pad type=1\n|"},
        {"PSX_DEBUG_INITIAL_PAD_TYPE", "0x2", "tanvelisk: debug cold-boot pad type=2\n|"},
        {"PSX_DEBUG_INITIAL_PAD_TYPE", "3",
         "|tanvelisk: invalid PSX_DEBUG_INITIAL_PAD_TYPE='3' (expected 0, 1, or 2)\n"},
        {"PSX_DEBUG_INITIAL_PAD_TYPE", "1x",
         "|tanvelisk: invalid PSX_DEBUG_INITIAL_PAD_TYPE='1x' (expected 0, 1, or 2)\n"},
        {"PSX_QZ_INTRO_PROBE", "7", "tanvelisk: pc_probe armed (9 pcs)\n|"},
        {"PSX_QZ_INTRO_PROBE", "2", "tanvelisk: pc_probe armed (8 pcs)\n|"},
        {"PSX_QZ_INTRO_PROBE", "0", "|"},
        {"PSX_CYC_WATCH", "0x80012000-0x80013000",
         "tanvelisk: cyc_watch armed from boot pc=0x00012000 end=0x00013000 n=16\n|"},
        {"PSX_CYC_WATCH", "0x80012000", "tanvelisk: cyc_watch armed from boot pc=0x00012000 end=0x00000000 n=16\n|"},
    };
    for (const Case& c : cases) EXPECT_EQ(arm({{c.name, c.value}}), c.output) << c.name << "=" << c.value;

    arm({{"PSX_DEBUG_INITIAL_PAD_TYPE", "2"}});
    EXPECT_EQ(debug_input_cold_boot_pad_type(), 2);
    // A chosen pad type also overrides the first pad with nothing pressed, since a pressed button
    // is a 0 bit, and puts both sticks in the middle at 0x80 per axis.
    EXPECT_EQ(debug_input_pad1_buttons(), 0xFFFF);
    uint32_t sticks = 0;
    EXPECT_TRUE(debug_input_sticks(&sticks));
    EXPECT_EQ(sticks, 0x80808080u);
    arm({{"PSX_DEBUG_INITIAL_PAD_TYPE", "3"}});   // refused: nothing changes
    EXPECT_EQ(debug_input_cold_boot_pad_type(), -1);
    EXPECT_EQ(debug_input_pad1_buttons(), -1);

    EXPECT_EQ(arm({{"PSX_CYC_WATCH", "0x80012000"}, {"PSX_CYC_WATCH_N", "5000"}}),
              "tanvelisk: cyc_watch armed from boot pc=0x00012000 end=0x00000000 n=1024\n|");
    // The requested 5000 hits are cut to the limit of 1024.
    EXPECT_EQ(cyc_watch_state().max_hits, 1024u);
    EXPECT_TRUE(cyc_watch_state().armed);
}

TEST_F(InstrumentsTest, PcProbeTakesPresetsThenListedPcsUpTo16Distinct) {
    // PSX_QZ_INTRO_PROBE=0 with an empty PSX_PC_PROBE leaves the probe table untouched.
    setenv("PSX_QZ_INTRO_PROBE", "0", 1);
    setenv("PSX_PC_PROBE", "", 1);
    pc_probe().slots[0].pc = 0x1234;
    pc_probe().n_pcs = 1;
    // Called directly because arm() would empty the probe table first, and the entry placed above
    // has to survive.
    debug_instruments_arm_switches();
    EXPECT_EQ(pc_probe().n_pcs, 1);
    EXPECT_EQ(pc_probe().slots[0].pc, 0x1234u);

    std::string list;
    // Writes the addresses as decimal numbers, separated in turn by a comma with a space and by a
    // line break. The 20 entries hold 18 different addresses, of which the first 16 fit.
    for (int i = 0; i < 20; ++i) list += (i ? (i % 2 ? ", " : "\n") : "") + std::to_string(0x80010000 + 4 * (i % 18));
    EXPECT_EQ(arm({{"PSX_PC_PROBE", list.c_str()}}), "tanvelisk: pc_probe armed (16 pcs)\n|");
    EXPECT_TRUE(pc_probe().armed);
    EXPECT_EQ(pc_probe().sample_max, 48u);
    // Stored addresses are physical: 0x80010000 is kept as 0x10000.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pc_probe().slots[i].pc, 0x10000u + 4 * i) << i;

    // Presets count towards the 16; duplicates and a zero physical part are skipped.
    arm({{"PSX_QZ_INTRO_PROBE", "4"}, {"PSX_PC_PROBE", "0x80044580,0x80000000,0xA0001000"}});
    // Nine presets and one listed address: 0x80044580 is already a preset, 0x80000000 has physical
    // part 0, and 0xA0001000 becomes 0x1000 in slot 9.
    EXPECT_EQ(pc_probe().n_pcs, 10);
    EXPECT_EQ(pc_probe().slots[9].pc, 0x1000u);
}

TEST_F(InstrumentsTest, RecordFrameAndReadWatchFromTheEnvironment) {
    arm({{"PSX_RECORD_FRAME", "120"}, {"PSX_READ_WATCH", "0x1000,0x2000"}});
    EXPECT_EQ(record_frame_frame(), 120);
    uint32_t low = 0, high = 0;
    record_frame_watch(&low, &high);
    EXPECT_EQ(low, 0x1000u);
    EXPECT_EQ(high, 0x2000u);
    EXPECT_TRUE(record_frame_active);
    // The ends are reversed, so the watch stays off; the frame is back at -1 because arm() cleared
    // the earlier 120.
    arm({{"PSX_READ_WATCH", "0x2000,0x1000"}});
    EXPECT_FALSE(record_frame_active);
    EXPECT_EQ(record_frame_frame(), -1);
}

TEST_F(InstrumentsTest, BootWriteTraceRangesAreAllOrNothing) {
    struct Case {
        const char* value;
        int count;   // -1: refused
        const char* error;
    };
    // Numbers are hex with or without 0x, so f-10 means 15 to 16. Ends are compared as physical
    // addresses: 80000100 and A0000100 are both 0x100, which makes the range empty. A trailing
    // comma announces a second range that is then missing, and a semicolon does not separate
    // ranges.
    static const Case cases[] = {
        {"100-80", -1, "range 1: hi must exceed lo (physical)"},
        {"0x100-0x200", 1, ""},
        {" 100 - 200 ,\t300-400", 2, ""},
        {"100-200,", -1, "range 2: expected hex lo-hi"},
        {"100-200;300-400", -1, "range 1: expected hex lo-hi"},
        {"xyz", -1, "range 1: expected hex lo-hi"},
        {"80000100-A0000100", -1, "range 1: hi must exceed lo (physical)"},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", 8, ""},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", -1, "more than 8 ranges"},
    };
    for (const Case& c : cases) {
        TraceRange out[WTRACE_BOOT_ENV_MAX];
        // Starts empty, so the accepted cases also check that no message is written.
        char error[96] = "";
        EXPECT_EQ(wtrace_boot_ranges_parse(c.value, out, error, sizeof error), c.count) << c.value;
        EXPECT_STREQ(error, c.error) << c.value;
    }

    setenv("PSX_WTRACE_BOOT_RANGES", "100-80", 1);
    ::testing::internal::CaptureStdout();
    debug_instruments_allocate();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "tanvelisk: PSX_WTRACE_BOOT_RANGES refused (range 1: hi must exceed lo (physical)); no extra "
              "write-ring ranges armed\n");
    // After a refusal only the built-in range is left in each list; no part of the bad value is
    // used.
    EXPECT_EQ(trace_ranges().boot_count, 1);
    EXPECT_EQ(trace_ranges().trans_count, 1);
    EXPECT_EQ(trace_ranges().env_count, 0);
    EXPECT_STREQ(trace_ranges().env_error, "range 1: hi must exceed lo (physical)");

    setenv("PSX_WTRACE_BOOT_RANGES", "0x100-0x200, 0x300-0x400", 1);
    debug_instruments_allocate();
    // One built-in range plus two from the variable. The lists are built anew on each call, and
    // the earlier error text is gone too.
    EXPECT_EQ(trace_ranges().boot_count, 3);
    EXPECT_EQ(trace_ranges().trans_count, 3);
    EXPECT_EQ(trace_ranges().env_count, 2);
    EXPECT_STREQ(trace_ranges().env_error, "");
}

TEST_F(InstrumentsTest, SecondGroupAllocatesTheRingsAndInstallsTheBuiltInRanges) {
    setenv("PSX_FN_FILTER", "0x80010000 : 0x80020000", 1);
    debug_instruments_allocate();
    for (int id = 0; id < DIAG_RING_COUNT; ++id) EXPECT_NE(diag_ring(DiagRingId(id)).data, nullptr) << id;
    const void* wtrace = diag_ring(RING_WTRACE).data;
    debug_instruments_allocate();   // a second start keeps what it has
    // The same pointer shows that the ring was not allocated again, which would have lost its
    // entries.
    EXPECT_EQ(diag_ring(RING_WTRACE).data, wtrace);
    EXPECT_TRUE(frame_history_allocated());
    EXPECT_EQ(diag_ring(RING_WTRACE_ALL).entries, 4194304u);

    const TraceRanges& r = trace_ranges();
    // The exact count guards the table as a whole; the entries below are samples from its start,
    // middle and end.
    ASSERT_EQ(r.write_count, 22);
    EXPECT_EQ(r.write[0].lo, 0x79EB0u);
    EXPECT_EQ(r.write[4].hi, 0x1B6830u);
    EXPECT_EQ(r.write[21].lo, 0x7260u);
    ASSERT_EQ(r.read_count, 2);
    EXPECT_EQ(r.read[0].lo, 0x1F801800u);
    EXPECT_EQ(r.read[1].hi, 0x1F801078u);
    EXPECT_EQ(r.boot_count, 1);

    EXPECT_TRUE(fn_filter().active);
    EXPECT_EQ(fn_filter().lo, 0x80010000u);
    EXPECT_EQ(fn_filter().hi, 0x80020000u);
    setenv("PSX_FN_FILTER", "0x20-0x10", 1);   // high must exceed low
    debug_instruments_allocate();
    // A bad value does not keep the earlier filter: it is switched off and its upper end goes back
    // to the highest address.
    EXPECT_FALSE(fn_filter().active);
    EXPECT_EQ(fn_filter().hi, 0xFFFFFFFFu);
}

}  // namespace
