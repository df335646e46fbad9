// SYSCALL, BREAK and the fault reports: the host's critical-section functions, the guest's own
// SYSCALL exception, the one-line reports that end the run, dispatch targets with no code and
// the wild-return records.
#include "runtime/core/fault_reports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "exc_testlib.h"
#include "interp_testlib.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"

namespace {

// Clears the switch before power-on and again afterwards, so a test that turned fail-fast off does
// not change the next one.
struct FaultReportsTest : ::testing::Test {
    void SetUp() override {
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        exc_test_power_on();
    }
    void TearDown() override {
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        exc_test_power_on();
    }
};

// Calls the host function directly. With a0 = 1 it clears IEc and returns the old IEc in v0: first
// 1, then 0 when entered twice. With a0 = 2 it sets IEc and IM2, so 0x10000030 becomes 0x10000431.
TEST_F(FaultReportsTest, CriticalSections) {
    g_cpu.cop0[COP0_SR] = 0x401;
    g_cpu.gpr[4] = 1;
    // A non-zero PC before each call, so that the 0 read afterwards must have been written by the
    // call.
    g_cpu.pc = 0x80010000;
    EXPECT_EQ(hle_syscall(&g_cpu, 0), 0);
    EXPECT_EQ(g_cpu.gpr[2], 1u);
    EXPECT_EQ(g_cpu.cop0[COP0_SR], 0x400u);
    EXPECT_EQ(g_cpu.pc, 0u);
    g_cpu.pc = 0x80010000;
    EXPECT_EQ(hle_syscall(&g_cpu, 0), 0);
    EXPECT_EQ(g_cpu.gpr[2], 0u) << "already inside: the old IEc was 0";

    g_cpu.cop0[COP0_SR] = 0x10000030;
    g_cpu.gpr[4] = 2;
    g_cpu.pc = 0x80010000;
    EXPECT_EQ(hle_syscall(&g_cpu, 0), 0);
    EXPECT_EQ(g_cpu.cop0[COP0_SR], 0x10000431u) << "IEc and IM2 set, the rest kept";
}

// The same functions reached through the SYSCALL instruction. The program stores v0 and SR in low
// memory as it goes, because later steps overwrite the registers: SR is 0x400 after entering and
// 0x401 after leaving.
TEST_F(FaultReportsTest, CriticalSectionsFromInterpretedCode) {
    // enter (v0 <- old IEc), store v0; exit; store SR.
    put_code(0x80010000, {mips::addiu(mips::A0, mips::ZERO, 1), mips::syscall(), mips::sw(mips::V0, 0x200, mips::ZERO),
                          mips::mfc0(mips::T0, 12), mips::NOP, mips::sw(mips::T0, 0x204, mips::ZERO),
                          mips::addiu(mips::A0, mips::ZERO, 2), mips::syscall(), mips::mfc0(mips::T0, 12), mips::NOP,
                          mips::sw(mips::T0, 0x208, mips::ZERO), mips::jr(mips::ZERO), mips::NOP});
    g_cpu.cop0[COP0_SR] = 0x401;
    run_guest(0x80010000);
    EXPECT_EQ(ram_word(0x200), 1u);
    EXPECT_EQ(ram_word(0x204), 0x400u);
    EXPECT_EQ(ram_word(0x208), 0x401u);
}

// A SYSCALL number the host does not implement goes to the guest's own vector. EPC names the
// SYSCALL itself, the second instruction at 0x80010004, and the vector does not advance it. The
// program continues all the same when the vector returns to the host.
TEST_F(FaultReportsTest, OtherSyscallsEnterTheGuestVector) {
    // The vector records EPC and CAUSE and returns to the host; the program goes on after it.
    put_code(0x80000080, {mips::mfc0(mips::K0, 14), mips::NOP, mips::sw(mips::K0, 0x210, mips::ZERO),
                          mips::mfc0(mips::K0, 13), mips::NOP, mips::sw(mips::K0, 0x214, mips::ZERO),
                          mips::mfc0(mips::K0, 12), mips::NOP, mips::sw(mips::K0, 0x218, mips::ZERO), mips::jr(mips::ZERO),
                          mips::rfe()});
    put_code(0x80010000, {mips::addiu(mips::A0, mips::ZERO, 5), mips::syscall(),
                          mips::addiu(mips::V1, mips::ZERO, 9), mips::sw(mips::V1, 0x21C, mips::ZERO), mips::jr(mips::ZERO),
                          mips::NOP});
    g_cpu.cop0[COP0_SR] = 0x401;
    run_guest(0x80010000);
    EXPECT_EQ(ram_word(0x210), 0x80010004u);
    // Code 8 sits in bits 2 to 6, so it reads as 0x20 under the mask 0x7C.
    EXPECT_EQ(ram_word(0x214) & 0x7C, 0x20u) << "exception code 8";
    EXPECT_EQ(ram_word(0x218), 0x404u) << "the mode stack was pushed";
    // Stored by the code behind the SYSCALL, so a 9 here proves that execution went on after it.
    EXPECT_EQ(ram_word(0x21C), 9u);
    EXPECT_EQ(g_cpu.cop0[COP0_SR], 0x401u) << "popped by the handler's RFE";
    EXPECT_FALSE(in_exception()) << "not a delivered exception";
}

// Every fault stops with one line in psx_crash.txt and status 1.
TEST_F(FaultReportsTest, FaultsEndTheRunWithACrashLine) {
    // raise is a plain function pointer, so the lambdas cannot capture anything and work on the
    // global CPU.
    struct Case {
        const char* name;
        void (*raise)();
        const char* line;
    };
    // BREAK codes are printed with five hex digits: 0x1C07 gives 0x01C07 and 0x99 gives 0x00099.
    // In the interpreted case a NOP comes first, so the reported PC must be 0x80010004 and not the
    // start of the program.
    static const Case cases[] = {
        {"BREAK", [] { raise_break(&g_cpu, 0x1C07, 0x80012344); }, "BREAK @ PC=0x80012344, code=0x01C07"},
        {"overflow",
         [] {
             g_cpu.pc = 0x80013330;
             raise_overflow(&g_cpu);
         },
         "OVERFLOW @ PC=0x80013330"},
        {"SYSCALL without a vector",
         [] {
             g_cpu.gpr[4] = 5;
             g_cpu.pc = 0x80014440;
             hle_syscall(&g_cpu, 0);
         },
         "SYSCALL 5 with no handler @ PC=0x80014440"},
        {"BREAK from interpreted code",
         [] {
             put_code(0x80010000, {mips::NOP, mips::brk(0x99)});
             run_guest(0x80010000);
         },
         "BREAK @ PC=0x80010004, code=0x00099"},
    };
    for (const Case& c : cases) {
        const std::string dir = exc_temp_dir("fault_line");
        // The fault ends a child process, so the CPU and memory changes made by raise never reach
        // the next case. The line is checked twice: as a pattern in the error output here, and
        // below as the exact content of the file, where an additional line would fail.
        EXPECT_EXIT(
            {
                std::filesystem::current_path(dir);
                c.raise();
            },
            ::testing::ExitedWithCode(1), c.line)
            << c.name;
        EXPECT_EQ(exc_read_file(dir + "/psx_crash.txt"), std::string(c.line) + "\n") << c.name;
    }
}

TEST_F(FaultReportsTest, MisalignedLoadReportNamesTheCallbackTable) {
    const std::string dir = exc_temp_dir("fault_adel");
    // Eleven words, from 0xDFEE0 to 0xDFF08. The mask follows directly at 0xDFF0C. Each entry
    // holds its own index in the low digits, so entry 10 must print as 0x8004000A, and a wrong
    // stride would show.
    for (uint32_t i = 0; i <= 10; ++i) put_word(0xDFEE0 + 4 * i, 0x80040000 + i);
    put_word(0xDFF0C, 0xFFFF);
    g_cpu.gpr[31] = 0x80011110;
    g_cpu.gpr[16] = 0x16;
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            report_address_error_load(&g_cpu, 0x80050001, 0x80012220);
        },
        ::testing::ExitedWithCode(1), "ADEL: addr=0x80050001 PC=0x80012220 ra=0x80011110");
    const std::string text = exc_read_file(dir + "/psx_crash.txt");
    EXPECT_NE(text.find("(hit #1)\n  Callback table at 0x800DFEE0: [0]=0x80040000"), std::string::npos) << text;
    EXPECT_NE(text.find(" [10]=0x8004000A\n  Mask=0x0000FFFF s0=0x00000016"), std::string::npos) << text;
}

// Each case is a short piece of code that does nothing but jump on. The resolver works out the
// target from the instructions and registers and puts it into pc. That the call returns at all
// shows that no report ended the run.
TEST_F(FaultReportsTest, TrampolinesAreFollowedWithoutAReport) {
    struct Case {
        const char* name;
        std::vector<uint32_t> code;
        uint32_t expect_pc;
    };
    // The constants test how the low half is extended. addiu with -0x7000 gives 0xFFFF9000. ori
    // with 0x9234 gives 0x80019234, where a sign-extended add would give 0x80009234. One later
    // check uses cases[2] by index, so the order matters.
    const std::vector<Case> cases = {
        {"jr", {mips::jr(mips::T1)}, 0x80031000},
        {"j", {mips::j(0x80024680)}, 0x80024680},
        {"addiu/jr with a delay-slot constant",
         {mips::addiu(mips::T0, mips::ZERO, -0x7000), mips::jr(mips::T0), mips::addiu(mips::T2, mips::ZERO, 0x44)},
         0xFFFF9000},
        {"lui/addiu/jr", {mips::lui(mips::V0, 0x8001), mips::addiu(mips::V0, mips::V0, 0x1234), mips::jr(mips::V0)}, 0x80011234},
        {"lui/ori/jr", {mips::lui(mips::V0, 0x8001), mips::ori(mips::V0, mips::V0, 0x9234), mips::jr(mips::V0)}, 0x80019234},
        {"jump table",
         {mips::lui(mips::T0, 0x8003), mips::addiu(mips::T0, mips::T0, 0x100), 0x00094880 /* sll t1, t1, 2 */,
          0x01094021 /* addu t0, t0, t1 */, mips::lw(mips::T0, 0x40, mips::T0), mips::NOP, mips::jr(mips::T0)},
         0x80035550},
    };
    for (const Case& c : cases) {
        exc_test_power_on();
        put_code(0x80030000, c.code);
        put_word(0x30108, 0x80035550);   // table entry 2 of 0x80030100 (the load's offset is not added)
        // t1 serves two purposes. The case whose name starts with "ju" needs the table index 2,
        // which the code shifts to 8 and adds to 0x80030100; the plain jr case needs the target
        // address itself.
        g_cpu.gpr[9] = c.name[0] == 'j' && c.name[1] == 'u' ? 2 : 0x80031000;
        fail_fast_unknown_dispatch(&g_cpu, 0x80030000, 0x30000);
        EXPECT_EQ(g_cpu.pc, c.expect_pc) << c.name;
    }
    // The last case has no delay-slot constant and started from a fresh power-on, so t2 is still
    // 0.
    EXPECT_EQ(g_cpu.gpr[10], 0u);
    exc_test_power_on();
    // Runs the third case again, because the power-ons in the loop wiped the value it left in t2.
    put_code(0x80030000, cases[2].code);
    fail_fast_unknown_dispatch(&g_cpu, 0x80030000, 0x30000);
    EXPECT_EQ(g_cpu.gpr[10], 0x44u) << "the delay slot's constant";
}

// For targets 0 and 0x80000E10 the call returns with pc at 0 even though fail-fast is on. An
// unresolved target gets the same result only with the switch off.
TEST_F(FaultReportsTest, NoContinuationTargets) {
    g_cpu.pc = 0x1234;
    fail_fast_unknown_dispatch(&g_cpu, 0, 0);
    EXPECT_EQ(g_cpu.pc, 0u);
    g_cpu.pc = 0x1234;
    fail_fast_unknown_dispatch(&g_cpu, 0x80000E10, 0xE10);
    EXPECT_EQ(g_cpu.pc, 0u);
    // Unresolved with the fail-fast switch off: only logged.
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    exc_test_power_on();
    put_word(0x30000, 0x3C1F1234);   // not a trampoline
    // Set again before each call, since the previous one left 0 and the check would pass without
    // proving anything.
    g_cpu.pc = 0x1234;
    fail_fast_unknown_dispatch(&g_cpu, 0x80030000, 0x30000);
    EXPECT_EQ(g_cpu.pc, 0u);
}

// An unresolved target stops the run by default, and its message names the switch that turns this
// off. A misaligned target stops it even with the switch off, and its report lists where in RAM
// the bad value is stored.
TEST_F(FaultReportsTest, UnresolvedAndMisalignedTargetsStop) {
    const std::string dir = exc_temp_dir("fault_dispatch");
    put_word(0x30000, 0x3C1F1234);
    put_word(0x40000, 0x80030002);   // the misaligned value, found by the RAM scan
    g_cpu.gpr[31] = 0x80011110;
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            fail_fast_unknown_dispatch(&g_cpu, 0x80030000, 0x30000);
        },
        ::testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch: addr=0x80030000 phys=0x00030000 ra=0x80011110");
    EXPECT_NE(exc_read_file(dir + "/psx_crash.txt").find("PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n"),
              std::string::npos);

    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);   // misaligned stops regardless
    exc_test_power_on();
    // Written again because the power-on above started memory afresh. It gives the scan one hit
    // for the misaligned value and none for the aligned form 0x80030000.
    put_word(0x40000, 0x80030002);
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            fail_fast_unknown_dispatch(&g_cpu, 0x80030002, 0x30002);
        },
        ::testing::ExitedWithCode(1), "DISPATCH FATAL: misaligned target 0x80030002");
    const std::string text = exc_read_file(dir + "/psx_crash.txt");
    EXPECT_NE(text.find("  aligned form: 0x80030000\n"), std::string::npos) << text;
    // Nothing was dispatched since power-on, so the tail is empty but its heading is still
    // printed.
    EXPECT_NE(text.find("dispatch_tail (last 0 of 0):"), std::string::npos) << text;
    EXPECT_NE(text.find("RAM scan for 0x80030002:\n    RAM[0x80040000] = 0x80030002\n"), std::string::npos) << text;
    EXPECT_NE(text.find("RAM scan for 0x80030000:\n    (not found in live PSX RAM)\n"), std::string::npos) << text;
}

// With fail-fast off the call returns, so the counter can be read in this process. It is compared
// with its earlier value rather than with a fixed number.
TEST_F(FaultReportsTest, SentinelTargetOutsideAnExceptionIsCounted) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    exc_test_power_on();
    const uint64_t before = dirty_counters.sentinel_outside_exception;
    fail_fast_unknown_dispatch(&g_cpu, EXCEPTION_SENTINEL_EPC, 0x48);
    EXPECT_EQ(dirty_counters.sentinel_outside_exception, before + 1);
    EXPECT_EQ(g_cpu.pc, 0u);
}

// The first two records share return address and wild target and differ in the stack values, so
// they fall into one slot with count 2. The third has another return address and opens a second
// slot. bail_top reports the slot with the most hits.
TEST_F(FaultReportsTest, BailRecordsCountRepeatsPerKey) {
    bail_record(0x80010010, 0x801FFE00, 0x80099990, 0x801FFD00);
    bail_record(0x80010010, 0x801FFE10, 0x80099990, 0x801FFD10);
    bail_record(0x80010020, 0x801FFE00, 0x80099990, 0x801FFD00);
    uint32_t ra = 0, wild = 0, sp = 0, gsp = 0, unique = 0;
    uint64_t count = 0;
    bail_top(&ra, &wild, &sp, &gsp, &count, &unique);
    EXPECT_EQ(ra, 0x80010010u);
    EXPECT_EQ(wild, 0x80099990u);
    EXPECT_EQ(sp, 0x801FFE00u) << "the slot keeps the first sighting's stack";
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(unique, 2u);
    EXPECT_TRUE(bail_first_sighting().latched);
    // The first record of all is latched separately with its guest stack pointer, and the repeat
    // with 0x801FFD10 does not replace it.
    EXPECT_EQ(bail_first_sighting().guest_sp, 0x801FFD00u);
    bail_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);   // null outputs are skipped
}

// Site 1 is ignored, site 2 latches, and site 3 comes too late. The record must therefore still
// hold site 2 and its PC 0x30, so the first event is not lost to those that follow it.
TEST_F(FaultReportsTest, ReturnAddressTrapLatchesOnce) {
    g_cpu.gpr[31] = 1;
    ra_tw_latch(&g_cpu, 1, 0x10, 0x20);   // site 1 never latches
    EXPECT_FALSE(ra_tw_latch_get().latched);
    ra_tw_latch(&g_cpu, 2, 0x30, 0x40);
    ra_tw_latch(&g_cpu, 3, 0x50, 0x60);
    EXPECT_TRUE(ra_tw_latch_get().latched);
    EXPECT_EQ(ra_tw_latch_get().site, 2u);
    EXPECT_EQ(ra_tw_latch_get().pc, 0x30u);
}

}  // namespace
