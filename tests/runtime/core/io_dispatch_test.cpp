/*
 * Drives the I/O dispatcher's read and write entry points with fake devices behind it and checks
 * where each access ends up. The fakes append a formatted line to one shared list and return a
 * fixed word, so a test can compare both the order of the device calls and the byte lanes of the
 * result. Registers that belong to no device are checked through their globals and counters
 * instead. The fixture installs the fakes and seeds those globals before each test, then puts the
 * default devices back. Later tests cover the interrupt registers, the render-pass window, the
 * debug hooks, clock syncing and the GP0 source address.
 */
#include "runtime/core/io_dispatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clock_testlib.h"
#include "diagnostics/diag_context.h"
#include "runtime/core/arenas.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/debug_hooks.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/render_pass_hooks.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/overlay/bios_backend.h"

namespace {

// All four bytes differ, so a result shows which lane was taken: a halfword read of 0x1F801086
// must give 0xA1B2, a byte read of 0x1F801825 must give 0xC3.
constexpr uint32_t DEVICE_WORD = 0xA1B2C3D4;   // every fake register reads this

// Shared by the fakes and the tests. It has to be cleared before each access that is checked, or
// earlier calls would show up in the comparison.
std::vector<std::string> calls;

// Arguments a device does not take are logged as zero. The format must stay identical to the one
// in call(), because the tests compare the finished strings.
void log_call(const char* fn, uint32_t addr, uint32_t value = 0, uint32_t mask = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s %08X %08X %08X", fn, addr, value, mask);
    calls.push_back(buf);
}

// The table is built in a local and assigned as a whole, so an entry not set here holds its
// default value and not a leftover from an earlier table.
void install_fake_io() {
    IoDeviceOps ops{};
    ops.sio_reg_read = [](uint32_t a) { log_call("sio_r", a); return DEVICE_WORD; };
    ops.sio_reg_write = [](uint32_t a, uint32_t v) { log_call("sio_w", a, v); };
    ops.sio_sync = [](uint32_t n) { log_call("sio_sync", n); };
    ops.card_handoff_note_imask = [](uint32_t o, uint32_t n) { log_call("card_imask", o, n); };
    ops.dma_reg_read = [](uint32_t a) { log_call("dma_r", a); return DEVICE_WORD; };
    ops.dma_reg_write = [](uint32_t a, uint32_t v) { log_call("dma_w", a, v); };
    ops.dma_reg_write_masked = [](uint32_t a, uint32_t v, uint32_t m) { log_call("dma_m", a, v, m); };
    ops.timers_reg_read = [](uint32_t a) { log_call("tmr_r", a); return DEVICE_WORD; };
    ops.timers_reg_write = [](uint32_t a, uint32_t v) { log_call("tmr_w", a, v); };
    // This register is a byte wide, so even a 32-bit read expects just 0xD4, the low byte of
    // DEVICE_WORD.
    ops.cdrom_reg_read = [](uint32_t a) { log_call("cd_r", a); return uint8_t(DEVICE_WORD); };
    ops.cdrom_reg_write = [](uint32_t a, uint8_t v) { log_call("cd_w", a, v); };
    ops.gpu_read_gpustat = [] { log_call("gpustat", 0); return DEVICE_WORD; };
    ops.gpu_read_gpuread = [] { log_call("gpuread", 0); return DEVICE_WORD; };
    ops.gpu_gp0_write = [](uint32_t v) { log_call("gp0", 0, v); };
    ops.gpu_gp1_write = [](uint32_t v) { log_call("gp1", 0, v); };
    ops.gpu_set_next_source_addr = [](uint32_t a) { log_call("gp0_src", a); };
    ops.mdec_reg_read = [](uint32_t a) { log_call("mdec_r", a); return DEVICE_WORD; };
    ops.mdec_reg_write = [](uint32_t a, uint32_t v) { log_call("mdec_w", a, v); };
    ops.spu_reg_read = [](uint32_t a) { log_call("spu_r", a); return DEVICE_WORD; };
    ops.spu_reg_write = [](uint32_t a, uint32_t v) { log_call("spu_w", a, v); };
    io_device_ops = ops;
}

// Builds an expected log line. Unused arguments default to zero exactly as in log_call, so
// call("gpustat", 0) matches what the fake logs.
std::string call(const char* fn, uint32_t addr, uint32_t value = 0, uint32_t mask = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s %08X %08X %08X", fn, addr, value, mask);
    return buf;
}

struct IoDispatchTest : ::testing::Test {
    void SetUp() override {
        clock_test_power_on();
        io_dispatch_reset();
        install_fake_io();
        calls.clear();
        // Seeded after the resets so that they cannot wipe the values. Index 15 is the word at
        // 0x1F80103C, since 0x3C / 4 = 15, and a halfword read at 0x1F80103E expects its upper
        // half, 0xCAFE.
        mem_control_regs[0] = 0x11223344;
        mem_control_regs[15] = 0xCAFEBABE;
        ram_size_reg = 0x00000B88;
        // Both interrupt values have bits in their two low bytes, so a byte read shows its lane:
        // 0x1F801071 gives 0x04 and 0x1F801075 gives 0x02.
        i_stat = 0x405;
        i_mask = 0x201;
    }
    void TearDown() override {
        io_device_ops_default();
        io_dispatch_reset();
        clock_test_power_on();
        // The render-pass tests set this flag and leave it set; without the clear, later tests
        // would read through the window.
        render_pass_window_active = false;
    }
};

// Any width other than 4 or 2 falls through to the byte read. Narrow results are widened, so one
// 32-bit column can hold the expected values.
uint32_t read_w(uint32_t width, uint32_t a) {
    if (width == 4) return io_read32_dispatch(a);
    if (width == 2) return io_read16_dispatch(a);
    return io_read8_dispatch(a);
}

// The same address can route differently by width. The DMA, MDEC and byte-wide serial rows expect
// the device to see the address rounded down to its word, while halfword reads of the serial port
// and the SPU pass it on unchanged and take the low half.
TEST_F(IoDispatchTest, ReadRoutingPerWidth) {
    struct Case {
        uint32_t width, addr;
        std::vector<std::string> calls;   // device calls expected, in order
        uint32_t value;
        bool unmapped;                    // counted in io_unmapped_reads
    };
    // Reads of the interrupt status at any width expect this call first, even at 0x1F801072, where
    // the value is 0. Reads of the interrupt mask expect no call.
    const std::string sync = call("sio_sync", 0);
    const Case cases[] = {
        // 32-bit
        {4, 0x1F801000, {}, 0x11223344, false},
        {4, 0x1F80103C, {}, 0xCAFEBABE, false},
        {4, 0x1F801040, {call("sio_r", 0x1F801040)}, DEVICE_WORD, false},
        {4, 0x1F80105C, {call("sio_r", 0x1F80105C)}, DEVICE_WORD, false},
        {4, 0x1F801074, {}, 0x201, false},
        {4, 0x1F801070, {sync}, 0x405, false},
        {4, 0x1F801060, {}, 0xB88, false},
        {4, 0x1F801064, {}, 0, true},
        {4, 0x1F801080, {call("dma_r", 0x1F801080)}, DEVICE_WORD, false},
        {4, 0x1F8010F4, {call("dma_r", 0x1F8010F4)}, DEVICE_WORD, false},
        {4, 0x1F801100, {call("tmr_r", 0x1F801100)}, DEVICE_WORD, false},
        {4, 0x1F80112C, {call("tmr_r", 0x1F80112C)}, DEVICE_WORD, false},
        {4, 0x1F801130, {}, 0, true},
        {4, 0x1F801800, {call("cd_r", 0x1F801800)}, 0xD4, false},
        {4, 0x1F801814, {call("gpustat", 0)}, DEVICE_WORD, false},
        {4, 0x1F801810, {call("gpuread", 0)}, DEVICE_WORD, false},
        {4, 0x1F801820, {call("mdec_r", 0x1F801820)}, DEVICE_WORD, false},
        {4, 0x1F801824, {call("mdec_r", 0x1F801824)}, DEVICE_WORD, false},
        {4, 0x1F801828, {}, 0, true},
        {4, 0x1F801C00, {call("spu_r", 0x1F801C00)}, DEVICE_WORD, false},
        {4, 0x1F801FFC, {call("spu_r", 0x1F801FFC)}, DEVICE_WORD, false},
        {4, 0x1F802010, {}, 0, false},   // second expansion window: silent
        {4, 0x1F803000, {}, 0, true},
        // 16-bit
        {2, 0x1F801002, {}, 0x1122, false},
        {2, 0x1F80103E, {}, 0xCAFE, false},
        {2, 0x1F801062, {}, 0, false},
        {2, 0x1F801060, {}, 0xB88, false},
        {2, 0x1F801044, {call("sio_r", 0x1F801044)}, 0xC3D4, false},
        {2, 0x1F80105E, {call("sio_r", 0x1F80105E)}, 0xC3D4, false},
        {2, 0x1F801070, {sync}, 0x405, false},
        {2, 0x1F801072, {sync}, 0, false},
        {2, 0x1F801074, {}, 0x201, false},
        {2, 0x1F801100, {call("tmr_r", 0x1F801100)}, 0xC3D4, false},
        {2, 0x1F801086, {call("dma_r", 0x1F801084)}, 0xA1B2, false},
        {2, 0x1F801826, {call("mdec_r", 0x1F801824)}, 0xA1B2, false},
        {2, 0x1F801C02, {call("spu_r", 0x1F801C02)}, 0xC3D4, false},
        {2, 0x1F801800, {}, 0, true},     // CD-ROM answers no halfwords
        {2, 0x1F801814, {}, 0, true},     // nor does the GPU
        {2, 0x1F802010, {}, 0, true},     // counted at this width
        // 8-bit
        {1, 0x1F801003, {}, 0x11, false},
        {1, 0x1F801061, {}, 0x0B, false},
        {1, 0x1F801071, {sync}, 0x04, false},
        {1, 0x1F801075, {}, 0x02, false},
        {1, 0x1F801041, {call("sio_r", 0x1F801040)}, 0xD4, false},
        {1, 0x1F80104E, {call("sio_r", 0x1F80104C)}, 0xD4, false},
        {1, 0x1F801050, {}, 0, true},
        {1, 0x1F801082, {call("dma_r", 0x1F801080)}, 0xB2, false},
        {1, 0x1F801825, {call("mdec_r", 0x1F801824)}, 0xC3, false},
        {1, 0x1F801801, {call("cd_r", 0x1F801801)}, 0xD4, false},
        {1, 0x1F801100, {}, 0, true},     // timers answer no bytes
        {1, 0x1F801810, {}, 0, true},
        {1, 0x1F801C00, {}, 0, true},
        {1, 0x1F802010, {}, 0, false},
    };
    for (const Case& c : cases) {
        calls.clear();
        // The counters run on from case to case, so each case checks the difference. An access
        // must count once whether or not something answers it.
        const uint64_t unmapped = io_unmapped_reads, accesses = io_access_count;
        const uint32_t v = read_w(c.width, c.addr);
        SCOPED_TRACE(testing::Message() << "width " << c.width << " addr 0x" << std::hex << c.addr);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(io_unmapped_reads - unmapped, c.unmapped ? 1u : 0u);
        EXPECT_EQ(io_access_count - accesses, 1u);
    }
}

void write_w(uint32_t width, uint32_t a, uint32_t v) { io_write_by_width(a, v, width); }

// Many values are wider than the access, which exposes the cut. DMA gets the value moved into its
// lane with a mask: byte 0x34 at 0x1F8010F6 becomes 0x340000 with mask 0xFF0000. Byte writes to
// timers and narrow writes to the MDEC read the word first and merge: 0x12 at 0x1F801105 turns
// 0xA1B2C3D4 into 0xA1B212D4.
TEST_F(IoDispatchTest, WriteRoutingPerWidth) {
    struct Case {
        uint32_t width, addr, value;
        std::vector<std::string> calls;
        bool unmapped;
    };
    const Case cases[] = {
        // 32-bit
        {4, 0x1F801048, 0x12345678, {call("sio_w", 0x1F801048, 0x12345678)}, false},
        {4, 0x1F8010F0, 0x12345678, {call("dma_w", 0x1F8010F0, 0x12345678)}, false},
        {4, 0x1F801104, 0x12345678, {call("tmr_w", 0x1F801104, 0x12345678)}, false},
        {4, 0x1F801802, 0x12345678, {call("cd_w", 0x1F801802, 0x78)}, false},
        {4, 0x1F801814, 0x12345678, {call("gp1", 0, 0x12345678)}, false},
        {4, 0x1F801810, 0x12345678,
         {call("gp0_src", 0x1F801810), call("gp0", 0, 0x12345678)}, false},
        {4, 0x1F801824, 0x12345678, {call("mdec_w", 0x1F801824, 0x12345678)}, false},
        {4, 0x1F801DFC, 0x12345678, {call("spu_w", 0x1F801DFC, 0x12345678)}, false},
        {4, 0x1F802040, 0x12345678, {}, false},
        {4, 0x1F801064, 0x12345678, {}, true},
        {4, 0x1F801828, 0x12345678, {}, true},
        // 16-bit
        {2, 0x1F80104A, 0x12345678, {call("sio_w", 0x1F80104A, 0x5678)}, false},
        {2, 0x1F801108, 0x12345678, {call("tmr_w", 0x1F801108, 0x5678)}, false},
        {2, 0x1F8010A6, 0x12345678, {call("dma_m", 0x1F8010A4, 0x56780000, 0xFFFF0000)}, false},
        {2, 0x1F8010A4, 0x12345678, {call("dma_m", 0x1F8010A4, 0x5678, 0xFFFF)}, false},
        {2, 0x1F801822, 0x5678,
         {call("mdec_r", 0x1F801820), call("mdec_w", 0x1F801820, 0x5678C3D4)}, false},
        {2, 0x1F801824, 0x5678,
         {call("mdec_r", 0x1F801824), call("mdec_w", 0x1F801824, 0xA1B25678)}, false},
        {2, 0x1F801C10, 0x12345678, {call("spu_w", 0x1F801C10, 0x5678)}, false},
        {2, 0x1F801800, 0x12, {}, true},
        {2, 0x1F801810, 0x12, {}, true},
        {2, 0x1F802000, 0x12, {}, true},
        // 8-bit
        {1, 0x1F801049, 0x1234, {call("sio_w", 0x1F801048, 0x34)}, false},
        {1, 0x1F8010F6, 0x1234, {call("dma_m", 0x1F8010F4, 0x340000, 0xFF0000)}, false},
        {1, 0x1F801105, 0x12,
         {call("tmr_r", 0x1F801104), call("tmr_w", 0x1F801104, 0xA1B212D4)}, false},
        {1, 0x1F801100, 0x12,
         {call("tmr_r", 0x1F801100), call("tmr_w", 0x1F801100, 0xA1B2C312)}, false},
        {1, 0x1F801826, 0x12,
         {call("mdec_r", 0x1F801824), call("mdec_w", 0x1F801824, 0xA112C3D4)}, false},
        {1, 0x1F801803, 0x1234, {call("cd_w", 0x1F801803, 0x34)}, false},
        {1, 0x1F802041, 0x12, {}, false},
        {1, 0x1F801810, 0x12, {}, true},
        {1, 0x1F801C00, 0x12, {}, true},
    };
    for (const Case& c : cases) {
        calls.clear();
        const uint64_t unmapped = io_unmapped_writes, accesses = io_access_count;
        write_w(c.width, c.addr, c.value);
        SCOPED_TRACE(testing::Message() << "width " << c.width << " addr 0x" << std::hex << c.addr);
        // Compares order as well as content. The GP0 row relies on this, since the source address
        // has to be set before the word it describes is written.
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(io_unmapped_writes - unmapped, c.unmapped ? 1u : 0u);
        EXPECT_EQ(io_access_count - accesses, 1u);
    }
}

TEST_F(IoDispatchTest, RegistersOfNoDeviceMergeNarrowWrites) {
    // Offset 8 selects word 2. The narrower writes that follow replace only their own lanes: the
    // halfword at 0x1F80100A changes the top half, then the byte at 0x1F801009 changes bits 8 to
    // 15.
    io_write32_dispatch(0x1F801008, 0xAABBCCDD);
    EXPECT_EQ(mem_control_regs[2], 0xAABBCCDDu);
    io_write16_dispatch(0x1F80100A, 0x1234);
    EXPECT_EQ(mem_control_regs[2], 0x1234CCDDu);
    io_write8_dispatch(0x1F801009, 0x99);
    EXPECT_EQ(mem_control_regs[2], 0x123499DDu);
    EXPECT_EQ(io_read8_dispatch(0x1F80100B), 0x12u);

    io_write32_dispatch(0x1F801060, 0x00000B88);
    io_write16_dispatch(0x1F801062, 0xFFFF);
    EXPECT_EQ(ram_size_reg, 0xFFFF0B88u);
    io_write8_dispatch(0x1F801060, 0x11);
    EXPECT_EQ(ram_size_reg, 0xFFFF0B11u);
    EXPECT_EQ(io_read16_dispatch(0x1F801062), 0xFFFFu);
    EXPECT_TRUE(calls.empty());
    // An absolute zero, unlike the differences used above, so it depends on the fixture's resets
    // having cleared the counter.
    EXPECT_EQ(io_unmapped_writes, 0u);

    // SetUp left i_stat at 0x405 and i_mask at 0x201, so the zeros below can only come from this
    // reset.
    io_regs_reset();
    EXPECT_EQ(mem_control_regs[2], 0u);
    EXPECT_EQ(ram_size_reg, 0u);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(i_mask, 0u);
}

// An acknowledge is an AND limited to the written lanes; bits outside them are kept. Byte 0x01 at
// 0x1F801071 leaves 0x1FF of 0x7FF: bit 8 survives through the written 1, bits 0 to 7 because they
// lie outside the lane.
TEST_F(IoDispatchTest, AcknowledgeClearsOnlyZeroBitsInsideTheLanes) {
    struct Case { uint32_t width, addr, value, before, after; uint64_t vblank_acks; };
    const Case cases[] = {
        {4, 0x1F801070, 0x00000000, 0x7FF, 0x000, 1},
        {4, 0x1F801070, 0xFFFFFFFE, 0x7FF, 0x7FE, 1},
        {4, 0x1F801070, 0xFFFFFFFE, 0x7FE, 0x7FE, 0},   // line 0 was not pending
        {2, 0x1F801070, 0xFFF0, 0x7FF, 0x7F0, 1},
        {2, 0x1F801072, 0x0000, 0x7FF, 0x7FF, 0},       // the upper half holds nothing
        {1, 0x1F801070, 0xFE, 0x7FF, 0x7FE, 1},
        {1, 0x1F801071, 0x01, 0x7FF, 0x1FF, 0},         // lines 9 and 10 cleared, 8 kept
        {1, 0x1F801071, 0x00, 0x7FF, 0x0FF, 0},
        {1, 0x1F801072, 0x00, 0x7FF, 0x7FF, 0},
        {4, 0x1F801070, 0xFFFFFFFF, 0x000, 0x000, 0},   // writing can never set a bit
    };
    for (const Case& c : cases) {
        // Set directly, because a bus write can clear pending bits but not raise them.
        i_stat = c.before;
        const uint64_t acks = vblank_ack_count;
        write_w(c.width, c.addr, c.value);
        EXPECT_EQ(i_stat, c.after) << "width " << c.width << " addr " << std::hex << c.addr
                                   << " value " << c.value;
        // The count moves only when bit 0 goes from 1 to 0, so writing 0xFFFFFFFE over 0x7FE adds
        // nothing.
        EXPECT_EQ(vblank_ack_count - acks, c.vblank_acks) << "value " << std::hex << c.value;
    }
}

// A write replaces its own lanes, keeps the others and drops everything above bit 10. Byte 0x07 at
// 0x1F801075 over 0x081 gives 0x781, and a full 0xFFFF gives 0x7FF. Trace widths are in bits,
// while the access widths are in bytes.
TEST_F(IoDispatchTest, ImaskWritesMergeLanesAndAreTraced) {
    struct Case { uint32_t width, addr, value, before, after; uint8_t trace_width; };
    const Case cases[] = {
        {4, 0x1F801074, 0x0000FFFF, 0x000, 0x7FF, 32},
        {2, 0x1F801074, 0x0081, 0x700, 0x081, 16},
        {2, 0x1F801076, 0xFFFF, 0x081, 0x081, 16},   // unchanged, still traced
        {1, 0x1F801075, 0x07, 0x081, 0x781, 8},
        {1, 0x1F801074, 0x00, 0x781, 0x700, 8},
    };
    uint64_t total_before = 0;
    imask_trace_entries(nullptr, &total_before);
    for (const Case& c : cases) {
        // This assignment bypasses the traced path, so taking bit 7 away between the first two
        // cases is not counted as a clear.
        i_mask = c.before;
        calls.clear();
        write_w(c.width, c.addr, c.value);
        EXPECT_EQ(i_mask, c.after) << "addr " << std::hex << c.addr;
        uint32_t pos = 0;
        uint64_t total = 0;
        const ImaskTraceEntry* t = imask_trace_entries(&pos, &total);
        // Raises the expected total by exactly one per case, including the case that leaves the
        // mask unchanged.
        EXPECT_EQ(total, ++total_before);
        // pos is the slot the next entry will use, so the newest entry sits one behind it. Adding
        // the ring size first makes position 0 step back to the last slot.
        const ImaskTraceEntry& e = t[(pos + IMASK_TRACE_SIZE - 1) % IMASK_TRACE_SIZE];
        EXPECT_EQ(e.old_mask, c.before);
        EXPECT_EQ(e.new_mask, c.after);
        EXPECT_EQ(e.width, c.trace_width);
        EXPECT_EQ(calls, std::vector<std::string>{call("card_imask", c.before, c.after)});
    }
    // Bit 7 was set by the first two cases and cleared by the last.
    EXPECT_EQ(imask_bit7_sets(), 2u);
    EXPECT_EQ(imask_bit7_clears(), 1u);
}

TEST_F(IoDispatchTest, ImaskTraceIsARingOf4096) {
    // The first IMASK_TRACE_SIZE writes fill the ring and the last three wrap into slots 0 to 2.
    // That leaves pos at 3 while total goes on counting past the ring size.
    for (uint32_t i = 0; i < IMASK_TRACE_SIZE + 3; ++i) imask_write(i & 0x7FF, 0xFFFFFFFF, 32);
    uint32_t pos = 0;
    uint64_t total = 0;
    const ImaskTraceEntry* t = imask_trace_entries(&pos, &total);
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(total, IMASK_TRACE_SIZE + 3u);
    EXPECT_EQ(t[2].new_mask, (IMASK_TRACE_SIZE + 2) & 0x7FFu);
}

TEST_F(IoDispatchTest, RenderPassWindowReadsIstatWithoutMovingTheSerialPort) {
    // Outside the window the same status reads log a sio_sync call; inside it the value must be
    // unchanged and the log empty.
    render_pass_window_active = true;
    EXPECT_EQ(io_read32_dispatch(0x1F801070), 0x405u);
    EXPECT_EQ(io_read8_dispatch(0x1F801070), 0x05u);
    EXPECT_TRUE(calls.empty());
}

// A render-pass window with no guard attached lets no read reach a device.
TEST_F(IoDispatchTest, RenderPassWindowWithNoGuardAttachedReadsNoDevice) {
    const RenderPassBusHooks saved = render_pass_bus_hooks;
    // Empty hooks stand for no guard. The results are kept in locals so that the saved hooks are
    // back in place before anything is checked.
    render_pass_bus_hooks_set(RenderPassBusHooks{});
    render_pass_window_active = true;
    const uint32_t sio = io_read32_dispatch(0x1F801040);
    // Even i_stat, which SetUp left at 0x405, must read as 0 here, so the window stops more than
    // the device calls.
    const uint32_t istat = io_read16_dispatch(0x1F801070);
    const uint32_t timer = io_read8_dispatch(0x1F801100);
    render_pass_bus_hooks_set(saved);
    EXPECT_EQ(sio, 0u);
    EXPECT_EQ(istat, 0u);
    EXPECT_EQ(timer, 0u);
    EXPECT_TRUE(calls.empty());
}

// The diagnostics' I/O attachment points: every read after it is served (with the value the
// guest gets), every write before it reaches the register; detached, the dispatch calls nothing.
TEST_F(IoDispatchTest, AttachedIoHooksSeeEveryAccessWithItsWidth) {
    // Static so that the captureless lambdas below can reach it. It outlives the test, hence the
    // clear when the test is run again in one process.
    static std::vector<std::string> seen;
    seen.clear();
    const RuntimeDebugHooks saved = runtime_debug_hooks;
    RuntimeDebugHooks hooks{};
    // Reuses call() with the access width in the mask column, in bytes.
    hooks.mmio_read = [](uint32_t a, uint32_t v, uint32_t w) { seen.push_back(call("read", a, v, w)); };
    hooks.mmio_write = [](uint32_t a, uint32_t v, uint32_t w) {
        seen.push_back(call("write", a, v, w));
        seen.push_back(call("mask_then", 0, i_mask));   // not written yet
    };
    // Kept as one sequence because it runs twice, first with the hooks attached and then detached.
    auto accesses = [] {
        io_read32_dispatch(0x1F801000);
        io_read16_dispatch(0x1F801074);
        io_read8_dispatch(0x1F801070);
        io_write16_dispatch(0x1F801074, 0x55);
    };
    runtime_debug_hooks_set(hooks);
    accesses();
    // The last line proves the order: when the write hook runs, i_mask still holds the seeded
    // 0x201 and not 0x55.
    const std::vector<std::string> expect = {
        call("read", 0x1F801000, 0x11223344, 4), call("read", 0x1F801074, 0x201, 2),
        call("read", 0x1F801070, 0x05, 1),       call("write", 0x1F801074, 0x55, 2),
        call("mask_then", 0, 0x201),
    };
    EXPECT_EQ(seen, expect);
    runtime_debug_hooks_clear();
    accesses();
    runtime_debug_hooks_set(saved);
    // The second run of the same accesses must add nothing to the five lines from the first.
    EXPECT_EQ(seen.size(), expect.size()) << "a detached hook was called";
}

TEST_F(IoDispatchTest, EveryAccessSyncsTheDevicesFirst) {
    fake_devices_install();
    // Device time and the cycle count start level at 100. The read must fold in the 7 deferred
    // cycles and bring the devices to 107; the byte write then adds 3 more, giving 110.
    psx_cycle_count = devices_cycle = 100;
    scheduler_set_deadline();
    deferred_cycles = 7;
    deferral_limit = 64;
    io_read32_dispatch(0x1F801814);
    EXPECT_EQ(psx_cycle_count, 107u);
    EXPECT_EQ(devices_cycle, 107u);
    deferred_cycles = 3;
    deferral_limit = 64;
    io_write8_dispatch(0x1F801800, 1);
    EXPECT_EQ(devices_cycle, 110u);
}

// The shell buffer address is used only if a CPU is registered, the last store came from the
// expected PC, the BIOS checksum matches and the RAM word equals its ROM copy. Otherwise the
// source is the GP0 port, 0x1F801810. The expected 0x12340 lies four bytes below the physical
// address in gpr[4], 0x12344.
TEST_F(IoDispatchTest, Gp0PortSourceNamesTheShellBufferOnlyWhenEverythingMatches) {
    CpuContext cpu;
    cpu_context_init(&cpu);
    cpu.gpr[4] = 0x80012344;
    const BiosBackendDescriptor saved_bios = psx_bios_image;
    const uint32_t saved_store_pc = last_store_pc;
    mem_write_le32(guest_ram + 0x50B1C, 0x24020001);
    mem_write_le32(bios_rom + 0x38B1C, 0x24020001);
    psx_bios_image.crc32 = 0x37157331;
    last_store_pc = 0x80050B1C;

    struct Case { bool registered, right_pc, right_bios, intact; uint32_t source; };
    // The first row meets all four conditions and each later row breaks exactly one, so every
    // condition is shown to matter by itself.
    const Case cases[] = {
        {true, true, true, true, 0x12340},
        {false, true, true, true, 0x1F801810},
        {true, false, true, true, 0x1F801810},
        {true, true, false, true, 0x1F801810},
        {true, true, true, false, 0x1F801810},
    };
    for (const Case& c : cases) {
        set_guest_frame_counter(nullptr, c.registered ? &cpu : nullptr);
        last_store_pc = c.right_pc ? 0x80050B1C : 0x80050B20;
        psx_bios_image.crc32 = c.right_bios ? 0x37157331 : 0x12345678;
        // Written again for each case, so a broken word does not carry over into the next one.
        mem_write_le32(guest_ram + 0x50B1C, c.intact ? 0x24020001 : 0);
        calls.clear();
        io_write32_dispatch(0x1F801810, 0xE1000000);
        // Fatal, so that calls[0] is not read from an empty list.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], call("gp0_src", c.source));
    }
    // cpu is a local, so its pointer has to be withdrawn before the test returns.
    set_guest_frame_counter(nullptr, nullptr);
    psx_bios_image = saved_bios;
    last_store_pc = saved_store_pc;
    mem_write_le32(guest_ram + 0x50B1C, 0);
    mem_write_le32(bios_rom + 0x38B1C, 0);
}

}  // namespace
