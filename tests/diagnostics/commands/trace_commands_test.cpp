// The thread-transition and device-event traces: what a record holds, the watch overlaps, the
// trigger freeze, and their control and dump commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "diagnostics/server/debug_reply.h"
#include "runtime/trace/devtrace.h"
#include "diagnostics/commands/measure_commands.h"
#include "runtime/trace/memcard_capture.h"
#include "runtime/trace/memcard_capture_arm.h"
#include "runtime/trace/parity_trace.h"
#include "diagnostics/json_check_testlib.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"

namespace {

// Guest memory as fake_read32 shows it, one word per exact address; an address without an entry
// reads as 0. The map outlives a test, so SetUp empties it.
std::map<uint32_t, uint32_t> guest_words;
uint32_t fake_read32(CpuContext*, uint32_t address) {
    auto it = guest_words.find(address);
    return it == guest_words.end() ? 0 : it->second;
}

// Calls the handler with request id 7, which is why the expected replies begin with "id":7, and
// copies the reply text before another call can start a new one.
std::string run(void (*handler)(int32_t, const char*), const char* request) {
    reply_begin();
    handler(7, request);
    reply_end();
    return std::string(reply_data(), reply_length());
}

// Both traces keep global state, so each test starts with them armed and empty and leaves them
// disarmed and empty for whatever test runs next.
struct TraceTest : ::testing::Test {
    void SetUp() override {
        guest_words.clear();
        parity_enable(1);
        parity_configure(0, 0, 136, 0, nullptr, 0);
        parity_reset();
        devtrace_enable(1);
        devtrace_reset();
        cur_frame = 0;
        scheduler_reset();   // the guest clock at power-on: events are recorded at cycle 0
    }
    void TearDown() override {
        parity_configure(0, 0, 136, 0, nullptr, 0);
        parity_reset();
        parity_enable(0);
        devtrace_reset();
        devtrace_enable(0);
    }
    // The newest record, fetched as a window of one. The copied count must agree with the total: 1
    // once anything is recorded, otherwise 0, and then the record returned is all zero.
    static ParityTraceRecord last() {
        ParityTraceRecord r{};
        EXPECT_EQ(parity_copy_window(&r, 1), parity_total() ? 1u : 0u);
        return r;
    }
};

TEST_F(TraceTest, DispatchRecordsFollowTheCurrentTcbAndItsWords) {
    // The current TCB is found in two steps: the word at 0x108 gives 0x1000, and the word there
    // gives 0xA000E35C. Its status word is at offset 0 and its saved EPC at offset 136, the same
    // offset that is passed to parity_configure.
    guest_words = {{0x108, 0x1000}, {0x1000, 0xA000E35C}, {0xA000E35C + 136, 0x80012340}, {0xA000E35C, 0x4000},
                   {0x80020000, 0x55}};
    const uint32_t watch[2] = {0x80020000, 0x80020010};
    // No TCB followed: every dispatch is recorded, epc and state are 0.
    parity_configure(0, 0, 136, 0, watch, 2);
    parity_record(0, 0x80010000, 0x80011111, 0x801FFF00, 0x80010000, fake_read32, nullptr);
    ParityTraceRecord r = last();
    EXPECT_EQ(r.cur_tcb, 0xA000E35Cu);
    EXPECT_EQ(r.epc, 0u);
    EXPECT_EQ(r.state, 0u);
    EXPECT_EQ(r.w[0], 0x55u);
    EXPECT_EQ(r.ra, 0x80011111u);
    EXPECT_EQ(r.sp, 0x801FFF00u);
    // Following another TCB: nothing is recorded.
    parity_configure(0xA000F000, 0, 136, 0, watch, 2);
    parity_record(0, 0x80010004, 0, 0, 0x80010004, fake_read32, nullptr);
    EXPECT_EQ(parity_total(), 1u);
    // Following the current one: its saved EPC and status word.
    parity_configure(0xA000E35C, 0, 136, 0, watch, 2);
    parity_record(3, 0x80010008, 0, 0, 0xA000E35C, fake_read32, nullptr);
    r = last();
    EXPECT_EQ(parity_total(), 2u);
    EXPECT_EQ(r.epc, 0x80012340u);
    EXPECT_EQ(r.state, 0x4000u);
    // The kind is the first argument of parity_record: 3 is a yield, and a number without a name
    // gives "?" instead of a null pointer.
    EXPECT_STREQ(parity_kind_name(r.kind), "yield");
    EXPECT_STREQ(parity_kind_name(7), "?");
    // No callback: nothing.
    parity_record(0, 1, 2, 3, 4, nullptr, nullptr);
    EXPECT_EQ(parity_total(), 2u);
}

// The watched word covers bytes 0x80020000 to 0x80020003. A 4-byte store at W - 2 covers
// 0x8001FFFE to 0x80020001 and so hits, while one at W - 4 ends at 0x8001FFFF and misses. The
// writer's address and frame are checked through the next dispatch record, so every case stores
// first and records afterwards.
TEST_F(TraceTest, StoresHitWatchedWordsByOverlap) {
    const uint32_t W = 0x80020000;
    struct Case {
        uint32_t address, width;
        bool hit;
    } cases[] = {
        {W + 3, 1, true},    // last byte of the word
        {W + 4, 4, false},   // just after
        {W - 2, 4, true},    // straddles the start
        {W - 4, 4, false},   // just before
        {W - 1, 0, false},   // width 0 counts as 1
        {W, 0, true},
        {0x00020000, 2, true},   // physical alias of the same word
    };
    for (const Case& c : cases) {
        // Configuring again also forgets the last writer. Without that, the miss in the second
        // case would still show the address left by the hit in the first.
        parity_configure(0, 0, 136, 0, &W, 1);
        // A frame other than 0, so that a noted store can be told from none.
        cur_frame = 9;
        parity_watch_write(c.address, c.width, 0x80015550);
        guest_words = {{W, 1}};
        parity_record(0, 0x80010000, 0, 0, 0x80010000, fake_read32, nullptr);
        const ParityTraceRecord r = last();
        EXPECT_EQ(r.wwpc[0], c.hit ? 0x80015550u : 0u) << std::hex << c.address << " width " << c.width;
        EXPECT_EQ(r.wwf[0], c.hit ? 9u : 0u) << std::hex << c.address;
    }
}

TEST_F(TraceTest, TriggerFreezesTheTraceUntilReset) {
    const uint32_t W = 0x80020000;
    parity_configure(0, 0x800CD3F8, 136, 0, &W, 1);
    parity_record(0, 0x80010000, 0, 0, 0x80010000, fake_read32, nullptr);
    // The dispatch that reaches the trigger address is still recorded, as kind "trigger" although
    // 0 was passed; the freeze holds from the next one on.
    parity_record(0, 0x800CD3F8, 0, 0, 0x800CD3F8, fake_read32, nullptr);
    EXPECT_TRUE(parity_frozen());
    EXPECT_STREQ(parity_kind_name(last().kind), "trigger");
    // While frozen, neither the store nor the dispatch changes anything: the total stays 2 and the
    // newest record is still the trigger's, with no writer.
    parity_watch_write(W, 4, 0x1234);
    parity_record(0, 0x80010000, 0, 0, 0x80010000, fake_read32, nullptr);
    EXPECT_EQ(parity_total(), 2u);
    EXPECT_EQ(last().wwpc[0], 0u);
    // Without "arm" or "reset" the command only reports the state.
    const std::string reply = run(cmd_parity_ctl, "{\"cmd\":\"parity_ctl\",\"id\":7}");
    EXPECT_EQ(reply, "{\"id\":7,\"ok\":true,\"armed\":1,\"frozen\":1,\"total\":2}\n");
    // The reset lifts the freeze and zeroes the total; "arm":0 in the same request then keeps the
    // next dispatch from being recorded.
    EXPECT_EQ(run(cmd_parity_ctl, "{\"cmd\":\"parity_ctl\",\"id\":7,\"reset\":1,\"arm\":0}"),
              "{\"id\":7,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n");
    parity_record(0, 0x80010000, 0, 0, 0x80010000, fake_read32, nullptr);
    EXPECT_EQ(parity_total(), 0u) << "disarmed";
}

TEST_F(TraceTest, TransitionsFoldRunsOfIdenticalDispatches) {
    guest_words = {{0x80020000, 7}};
    const uint32_t W = 0x80020000;
    parity_configure(0, 0, 136, 0, &W, 1);
    // The ten dispatches differ only in their address, 0x80010000 to 0x80010024, and still fold
    // into one run: a changed address alone does not start a new one.
    for (int i = 0; i < 10; ++i) parity_record(0, 0x80010000 + i * 4, 0, 0, 0x80010000, fake_read32, nullptr);
    std::string reply = run(cmd_parity_dump, "{\"cmd\":\"parity_dump\",\"id\":7,\"transitions\":1}");
    EXPECT_EQ(json_error(reply), "");
    EXPECT_EQ(count_of(reply, "\"reps\":10"), 1u);
    // "count" is the number of records examined, "emitted" the number of entries printed after
    // folding.
    EXPECT_NE(reply.find("\"count\":10,"), std::string::npos);
    EXPECT_NE(reply.find("\"emitted\":1}"), std::string::npos);
    // A yield between two identical runs splits them.
    parity_record(3, 0x80010000, 0, 0, 0xA0001000, fake_read32, nullptr);
    for (int i = 0; i < 3; ++i) parity_record(0, 0x80010000, 0, 0, 0x80010000, fake_read32, nullptr);
    reply = run(cmd_parity_dump, "{\"cmd\":\"parity_dump\",\"id\":7,\"transitions\":1}");
    EXPECT_EQ(json_error(reply), "");
    EXPECT_NE(reply.find("\"reps\":10"), std::string::npos);
    EXPECT_NE(reply.find("\"reps\":1,\"kind\":\"yield\""), std::string::npos);
    EXPECT_NE(reply.find("\"reps\":3"), std::string::npos);
    // Runs of 10, 1 and 3 make three entries. The two dispatch runs are alike but not adjacent, so
    // they are not merged; unfolded, the same records print as 10 + 1 + 3 = 14.
    EXPECT_NE(reply.find("\"emitted\":3}"), std::string::npos);
    // Without transitions every record is printed; count 0 copies one.
    reply = run(cmd_parity_dump, "{\"cmd\":\"parity_dump\",\"id\":7}");
    EXPECT_NE(reply.find("\"emitted\":14}"), std::string::npos);
    reply = run(cmd_parity_dump, "{\"cmd\":\"parity_dump\",\"id\":7,\"count\":0}");
    EXPECT_NE(reply.find("\"count\":1,"), std::string::npos);
}

TEST_F(TraceTest, DeviceEventsComeFromInterruptRaisesAndFilterBySourceAndCycle) {
    cur_frame = 3;
    irq_raise(2, 0x22);
    irq_raise(0, 0);
    irq_raise(2, 0x23);
    // Source 11 is one past the last named source, so it is recorded directly rather than raised
    // as an interrupt.
    devtrace_record(11, 0);
    EXPECT_EQ(devtrace_total(), 4u);
    std::string reply = run(cmd_devtrace_dump, "{\"cmd\":\"devtrace_dump\",\"id\":7,\"src\":2}");
    EXPECT_EQ(json_error(reply), "");
    EXPECT_EQ(count_of(reply, "\"src\":\"cdrom\""), 2u);
    // One "srcn" is printed per event, so 2 shows that the events of sources 0 and 11 were
    // filtered out.
    EXPECT_EQ(count_of(reply, "\"srcn\":"), 2u);
    // The detail is printed in decimal: 35 is the 0x23 of the third raise.
    EXPECT_NE(reply.find("\"detail\":35}"), std::string::npos);
    EXPECT_NE(reply.find("\"frame\":3,"), std::string::npos);
    // A count of 0 is raised to 1 and gives the newest event, the one from the unnamed source 11.
    reply = run(cmd_devtrace_dump, "{\"cmd\":\"devtrace_dump\",\"id\":7,\"count\":0}");
    EXPECT_NE(reply.find("\"count\":1,"), std::string::npos);
    EXPECT_NE(reply.find("\"src\":\"?\""), std::string::npos);
    reply = run(cmd_devtrace_dump, "{\"cmd\":\"devtrace_dump\",\"id\":7,\"cyc_lo\":\"0x1\"}");
    EXPECT_NE(reply.find("\"emitted\":0}"), std::string::npos) << "every event is at cycle 0";
    EXPECT_EQ(run(cmd_devtrace_ctl, "{\"cmd\":\"devtrace_ctl\",\"id\":7,\"reset\":1,\"arm\":0}"),
              "{\"id\":7,\"ok\":true,\"armed\":0,\"total\":0}\n");
    // The interrupt is still raised here, but the disarmed trace takes no event from it.
    irq_raise(1, 0);
    EXPECT_EQ(devtrace_total(), 0u);
    irq_reset();
}

TEST_F(TraceTest, GuestStoresThroughTheBusReachTheWatchAndTheCardCapture) {
    memory_map_reset();
    bus_reset();
    const uint32_t W = 0x80020000;
    parity_configure(0, 0, 136, 0, &W, 1);
    // Stores through the bus are attributed to last_store_pc. No guest code runs here to set it,
    // so the test does.
    last_store_pc = 0x80015550;
    bus_write8(0x80020003, 1);
    // Of the two stores that follow, only the 16-bit one of 0x34, the first value given to the
    // arming call, is expected in the ring; the 32-bit store of 0x1200 is not.
    memcard_write_capture_arm(0x34, 10, 3, 0);
    bus_write32(0x80030000, 0x1200);
    bus_write16(0xA0030010, 0x34);
    guest_words = {{W, 1}};
    parity_record(0, 0x80010000, 0, 0, 0x80010000, fake_read32, nullptr);
    EXPECT_EQ(last().wwpc[0], 0x80015550u);
    const CardDataWriteEntry* ring = nullptr;
    // An assertion that ends the test, because ring would otherwise be read with no entry behind
    // it.
    ASSERT_EQ(memcard_write_ring_get(&ring, nullptr, nullptr), 1u);
    // The capture keeps the address as the store gave it, with the 0xA0000000 segment bits, not
    // the physical one.
    EXPECT_EQ(ring[0].addr, 0xA0030010u);
    EXPECT_EQ(ring[0].width, 2);
    EXPECT_EQ(ring[0].store_pc, 0x80015550u);
    // The ring and last_store_pc are global, so both are cleared for later tests.
    memcard_write_ring_reset();
    last_store_pc = 0;
}

TEST(TraceNames, SourceNames) {
    const char* names[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1", "timer2", "sio0", "sio1", "spu", "pio"};
    // The position in the list is the source number given to irq_raise: 2 is "cdrom", as in the
    // dump test.
    for (uint32_t i = 0; i < 11; ++i) EXPECT_STREQ(devtrace_source_name(i), names[i]);
    EXPECT_STREQ(devtrace_source_name(11), "?");
}

}  // namespace
