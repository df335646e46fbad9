/*
 * Builds CPU states by hand, writes the exit trace to a scratch folder and compares the JSON text
 * by line position. The registers come straight from the CpuContext, the stack words through its
 * read32 callback, and the tail from the dispatch ring that fntrace_hook fills. The ring and its
 * counter are process-wide, so the tests that count lines reset them first.
 */
#include "app/startup/exit_trace.h"

#include "app/app_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/host_frame.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Makes each word depend on its address, so a read from the wrong place shows: 0x801FFEC0 gives
// 0x25BA5B65.
uint32_t fake_read32(uint32_t address) { return address ^ 0xA5A5A5A5u; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) v.push_back(l);
    return v;
}

TEST(ExitTrace, EmptyRingAndFortyStackWords) {
    ScratchDir dir;
    dispatch_trace_reset();
    CpuContext cpu;
    cpu_context_init(&cpu);
    cpu.pc = 0xBFC00180;
    cpu.gpr[31] = 0x80010008;
    // The window starts 64 bytes below the aligned pointer 0x801FFF00 and ends at +92, which makes
    // 40 words. final_sp still prints the unaligned value.
    cpu.gpr[29] = 0x801FFF03;   // low bits are cleared before the window is taken
    cpu.read32 = fake_read32;
    std::string path = (dir.path / "psx_cps_exit_trace.json").string();
    ASSERT_TRUE(write_exit_trace(path.c_str(), cpu));
    std::vector<std::string> l = lines(read_file(path));
    // Eight lines before the stack words, 40 words and two closing lines. Stopping here on a
    // mismatch keeps the indexes below in range.
    ASSERT_EQ(l.size(), 50u);
    EXPECT_EQ(l[0], "{");
    EXPECT_EQ(l[1], "  \"final_pc\": \"0xBFC00180\",");
    EXPECT_EQ(l[2], "  \"final_ra\": \"0x80010008\",");
    EXPECT_EQ(l[3], "  \"final_sp\": \"0x801FFF03\",");
    EXPECT_EQ(l[4], "  \"fntrace_seq\": 0,");
    EXPECT_EQ(l[5], "  \"tail\": [");
    EXPECT_EQ(l[6], "  ],");
    EXPECT_EQ(l[7], "  \"stack\": [");
    EXPECT_EQ(l[8], "    {\"addr\":\"0x801FFEC0\",\"val\":\"0x25BA5B65\"},");
    EXPECT_EQ(l[47], "    {\"addr\":\"0x801FFF5C\",\"val\":\"0x25BA5AF9\"}");   // +92, no comma
    EXPECT_EQ(l[48], "  ]");
    EXPECT_EQ(l[49], "}");
}

TEST(ExitTrace, TailHoldsTheLast128RecordsOldestFirst) {
    ScratchDir dir;
    dispatch_trace_reset();
    cur_frame = 0;   // the records below are taken in the first host frame
    fntrace_arm_target(0xFFFFFFFF);
    CpuContext cpu;
    cpu_context_init(&cpu);
    cpu.gpr[29] = 0x801FFF00;
    // Two calls more than the 128 records kept, so sequence numbers 0 and 1 must drop out. Each
    // register is derived from k, which ties a printed line to its call: for k = 2, a1 is 1002, or
    // 0x3EA.
    for (uint32_t k = 0; k < 130; ++k) {
        cpu.gpr[4] = k;
        cpu.gpr[5] = 1000 + k;
        cpu.gpr[31] = 0x80010000 + k;
        fntrace_hook(&cpu, 0x80020000 + 4 * k);
    }
    fntrace_arm_target(0);
    // The counter keeps the total number of records, not the number still held.
    ASSERT_EQ(fntrace_seq(), 130u);
    std::string path = (dir.path / "t.json").string();
    ASSERT_TRUE(write_exit_trace(path.c_str(), cpu));
    std::vector<std::string> l = lines(read_file(path));
    ASSERT_EQ(l.size(), 50u + 128u);
    EXPECT_EQ(l[4], "  \"fntrace_seq\": 130,");
    EXPECT_EQ(l[6], "    {\"seq\":2,\"frame\":0,\"target\":\"0x80020008\",\"ra\":\"0x80010002\",\"sp\":\"0x801FFF00\","
                    "\"a0\":\"0x00000002\",\"a1\":\"0x000003EA\"},");
    // The tail starts at index 6, so its 128th and last line is 133, and it has no trailing comma.
    EXPECT_EQ(l[133], "    {\"seq\":129,\"frame\":0,\"target\":\"0x80020204\",\"ra\":\"0x80010081\",\"sp\":\"0x801FFF00\","
                      "\"a0\":\"0x00000081\",\"a1\":\"0x00000469\"}");
    EXPECT_EQ(l[134], "  ],");
    dispatch_trace_reset();
}

// A file that cannot be opened gives false, and the caller carries on.
TEST(ExitTrace, UnwritablePathIsNoError) {
    CpuContext cpu;
    cpu_context_init(&cpu);
    EXPECT_FALSE(write_exit_trace("/nonexistent-folder/psx_cps_exit_trace.json", cpu));
}

TEST(ExitTrace, NoBusCallbackReadsZeros) {
    ScratchDir dir;
    CpuContext cpu;
    // No read32 is set after this, so the writer must test the callback before using it and put
    // zeros in the stack words.
    cpu_context_init(&cpu);
    std::string path = (dir.path / "t.json").string();
    ASSERT_TRUE(write_exit_trace(path.c_str(), cpu));
    std::string text = read_file(path);
    EXPECT_NE(text.find("{\"addr\":\"0xFFFFFFC0\",\"val\":\"0x00000000\"},"), std::string::npos);   // sp 0 wraps
}

}  // namespace
