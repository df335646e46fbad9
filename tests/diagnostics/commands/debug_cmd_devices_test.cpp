// Memory-card and device-state debug commands over state set up here: card transactions open and
// closed with the slot filter, the guest's event control blocks read from RAM, and the FMV-skip
// state's configuration path escaped for JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/debug_cmd_testlib.h"
#include "diagnostics/commands/debug_cmd_card.h"
#include "diagnostics/commands/debug_cmd_devices.h"
#include "diagnostics/commands/debug_commands.h"
#include "diagnostics/commands/debug_frontend.h"
#include "diagnostics/diag_context.h"
#include "diagnostics/json_check_testlib.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/sio_testlib.h"

namespace {

// Builds the exact JSON of one transaction whose command, sector, acknowledge count and function
// addresses are still zero. tx and rx arrive already quoted and with their line breaks, since they
// are pasted in between the brackets as they are.
std::string transaction(uint32_t seq, int slot, const std::string& end_reason, bool live, const std::string& tx,
                        const std::string& rx, int bytes) {
    return "{\"txn_seq\":" + std::to_string(seq) + ",\"slot\":" + std::to_string(slot) +
           ",\"cmd\":\"0x00\",\"sector\":\"0x0000\",\"bytes\":" + std::to_string(bytes) +
           ",\"acks\":0,\"start_byte_seq\":0,\"end_byte_seq\":0,\"start_func\":\"0x00000000\",\"end_func\":"
           "\"0x00000000\",\"end_reason\":\"" + end_reason + "\",\"terminal_state\":0,\"live\":" +
           (live ? "true" : "false") + ",\"tx\":[\n" + tx + "],\"rx\":[\n" + rx + "]}\n";
}

TEST(DebugCmdDevices, CardTransactionsClosedThenOpenWithTheSlotFilter) {
    memcard_protocol_reset();
    // With both slots empty no card can answer, so a single exchanged byte is enough to end a
    // transaction below.
    memcard_slots[0].present = 0;
    memcard_slots[1].present = 0;
    const std::string none = "{\"id\":7,\"ok\":true,\"total_closed\":0,\"open\":false,\"slot_filter\":-1,\"count\":0,"
                             "\"entries\":[\n],\"emitted\":0}\n\n";
    EXPECT_EQ(run_command(cmd_card_txn_dump, "{}"), none);

    // Only an open transaction, on slot 1, with no byte yet: printed alone when the filter names
    // its slot, with empty byte lists.
    card_txn_begin(1);
    // "count" covers closed transactions only, while "emitted" includes the open one, hence 0 and
    // 1 here.
    const std::string open_alone = "{\"id\":7,\"ok\":true,\"total_closed\":0,\"open\":true,\"slot_filter\":1,\"count\":0,"
                                   "\"entries\":[\n" + transaction(0, 1, "open", true, "", "", 0) + "],\"emitted\":1}\n\n";
    EXPECT_EQ(run_command(cmd_card_txn_dump, "{\"slot\":1}"), open_alone);
    // The filter hides the entry but not the header's open flag, which stays true for a
    // transaction on the other slot.
    EXPECT_EQ(run_command(cmd_card_txn_dump, "{\"slot\":0}"),
              "{\"id\":7,\"ok\":true,\"total_closed\":0,\"open\":true,\"slot_filter\":0,\"count\":0,\"entries\":[\n],"
              "\"emitted\":0}\n\n");

    // A byte with no card present ends the transaction: it is closed with that byte and its answer.
    memcard_exchange_byte(0x12);
    card_txn_begin(0);   // a second one, still open
    // Closed transactions are printed first and the open one last: number 0 from slot 1, then
    // number 1 from slot 0, so count is 1 and emitted 2.
    const std::string both = run_command(cmd_card_txn_dump, "{}");
    EXPECT_EQ(json_error(both), "") << both;
    EXPECT_EQ(both, "{\"id\":7,\"ok\":true,\"total_closed\":1,\"open\":true,\"slot_filter\":-1,\"count\":1,"
                    "\"entries\":[\n" +
                        transaction(0, 1, "abort_other", false, "\"0x12\"\n", "\"0xFF\"\n", 1) + ",\n" +
                        transaction(1, 0, "open", true, "", "", 0) + "],\"emitted\":2}\n\n");
    // Drops the transaction still open on slot 0, which would otherwise show up in a later test.
    memcard_protocol_reset();
}

// The guest's port driver (a MIPS program run through the interpreter) writes one card sector
// and reads it back: the transaction dump shows both with that sector, the read summary the
// read with the sector's first bytes, and the data-write capture the driver's stores of them.
TEST(DebugCmdDevices, ACardSectorTheGuestWritesShowsInTheCardCommands) {
    TempDir dir;
    sio_test_power_on();
    memcard_open_images(dir.path.c_str(), nullptr);
    constexpr uint16_t SECTOR = 0x12;
    std::vector<uint8_t> frame(MEMCARD_FRAME_SIZE);
    // The checksum is the XOR of both sector bytes and every data byte. It starts at 0x00 ^ 0x12 =
    // 0x12, and the first data byte, 0x30, turns it into 0x22.
    uint8_t sum = uint8_t((SECTOR >> 8) ^ (SECTOR & 0xFF));
    // Steps of 3 make neighbouring bytes differ, so a shifted or repeated byte is noticed. The
    // cast wraps the values: i 70 gives 258, stored as 2.
    for (size_t i = 0; i < frame.size(); ++i) sum ^= (frame[i] = uint8_t(0x30 + i * 3));
    // A write request selects the card (0x81), gives the command (0x57), clocks out two ID bytes
    // and sends the sector number high byte first.
    std::vector<uint8_t> write = {0x81, 0x57, 0, 0, SECTOR >> 8, SECTOR & 0xFF};
    write.insert(write.end(), frame.begin(), frame.end());
    // After the checksum, three zero bytes clock out the card's two acknowledge bytes and its end
    // status.
    write.insert(write.end(), {sum, 0, 0, 0});
    // A read has four more bytes after the sector number, two acknowledges and the sector number
    // echoed, so the data starts at index 10 of the replies. The two bytes added after the data
    // fetch the checksum and the end status.
    std::vector<uint8_t> read = {0x81, 0x52, 0, 0, SECTOR >> 8, SECTOR & 0xFF, 0, 0, 0, 0};
    read.resize(read.size() + MEMCARD_FRAME_SIZE + 2, 0);
    std::vector<WireReply> replies;
    ASSERT_TRUE(run_guest_pad_poll(write, &replies));
    ASSERT_TRUE(run_guest_pad_poll(read, &replies));
    ASSERT_EQ(rx_bytes(replies)[10], frame[0]) << "the sector reads back";

    const std::string txns = run_command(cmd_card_txn_dump, "{\"slot\":0}");
    EXPECT_EQ(json_error(txns), "") << txns;
    EXPECT_NE(txns.find("\"total_closed\":2,\"open\":false,\"slot_filter\":0,\"count\":2"), std::string::npos) << txns;
    // The byte count must equal the whole request, which shows that the transaction was not closed
    // early.
    EXPECT_NE(txns.find("{\"txn_seq\":0,\"slot\":0,\"cmd\":\"0x57\",\"sector\":\"0x0012\",\"bytes\":" +
                        std::to_string(write.size())),
              std::string::npos)
        << txns;
    EXPECT_NE(txns.find("{\"txn_seq\":1,\"slot\":0,\"cmd\":\"0x52\",\"sector\":\"0x0012\",\"bytes\":" +
                        std::to_string(read.size())),
              std::string::npos)
        << txns;
    EXPECT_EQ(count_of(txns, "\"end_reason\":\"success\""), 2u);
    // The dump puts each byte and each comma on a line of its own, so the search text has line
    // breaks on both sides of the commas.
    EXPECT_NE(txns.find("\"0x30\"\n,\n\"0x33\"\n,\n\"0x36\""), std::string::npos) << "the sector's bytes sent";
    EXPECT_EQ(run_command(cmd_card_txn_dump, "{\"slot\":1}").find("\"txn_seq\""), std::string::npos);
    // Every acknowledged byte raised a card interrupt.
    const std::string irqs = run_command(cmd_sio_irq_dump, "{\"count\":1048576,\"src\":1}");
    EXPECT_EQ(json_error(irqs), "") << irqs;
    // A lower bound is enough: each of the two transfers carries a whole sector, and the exact
    // number of interrupts is not what is tested.
    EXPECT_GT(count_of(irqs, "\"src\":\"card\""), 100u);
    EXPECT_EQ(count_of(irqs, "\"src\":\"pad\""), 0u);
    // The read shows in the read summaries with the sector's first 16 bytes.
    std::string peek;
    // Two upper-case digits a byte, so the text begins 303336.
    for (int i = 0; i < 16; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", frame[size_t(i)]);
        peek += pair;
    }
    const std::string summary = run_command(cmd_card_read_summary, "{}");
    EXPECT_EQ(json_error(summary), "") << summary;
    EXPECT_NE(summary.find("{\"id\":7,\"ok\":true,\"count\":1,\"cap\":32,\"entries\":[{\"seq\":0,"), std::string::npos)
        << summary;
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "0x%02X", sum);
    // The summary prints the sector in decimal, 18 for 0x12, where the transaction dump prints
    // 0x0012. The read's checksum equals the one sent with the write because sector number and
    // data are the same.
    EXPECT_NE(summary.find("\"slot\":0,\"cmd\":\"0x52\",\"sector\":18,\"checksum\":\"" + std::string(checksum) + "\""),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"data_peek\":\"" + peek + "\"}]}"), std::string::npos) << summary;
    // The driver stores every byte it receives: the data bytes of the read are captured with
    // their values, oldest first.
    const std::string writes = run_command(cmd_card_data_writes, "{\"count\":4096}");
    EXPECT_EQ(json_error(writes), "") << writes;
    // Values are printed as 32-bit words even for byte stores, so 0x30 appears zero-extended and
    // the width field tells the real size.
    const size_t first = writes.find("\"value\":\"0x00000030\"");
    const size_t second = writes.find("\"value\":\"0x00000033\"");
    EXPECT_NE(first, std::string::npos) << writes;
    EXPECT_NE(second, std::string::npos) << writes;
    EXPECT_LT(first, second);
    EXPECT_NE(writes.find("\"width\":1"), std::string::npos);
    EXPECT_EQ(run_command(cmd_card_read_summary_reset, "{}"), "{\"id\":7,\"ok\":true}\n\n");
    // These comparisons include the line ends, which differ between commands: one newline after
    // the lists, two after the resets.
    EXPECT_EQ(run_command(cmd_card_read_summary, "{}"), "{\"id\":7,\"ok\":true,\"count\":0,\"cap\":32,\"entries\":[]}\n");
    EXPECT_EQ(run_command(cmd_card_data_writes_reset, "{}"), "{\"id\":7,\"ok\":true}\n\n");
    EXPECT_EQ(run_command(cmd_card_data_writes, "{}"),
              "{\"id\":7,\"ok\":true,\"total_seq\":0,\"avail\":0,\"count\":0,\"entries\":[]}\n");
    // Pending card writes must finish while dir, which holds the image, is still in scope.
    memcard_writer_drain();
    sio_test_power_on();
}

TEST(DebugCmdDevices, ImaskTraceShowsAtMostItsRingAndFiltersBit7Clears) {
    interp_test_power_on();
    io_dispatch_reset();
    // 5,000 writes alternate bit 7 on and off: 2,500 clears.
    for (uint32_t i = 0; i < 5000; ++i) imask_write(i % 2 ? 0x01 : 0x81, 0xFFFFFFFF, 32);
    const std::string all = run_command(cmd_imask_trace, "{\"count\":10000}");
    EXPECT_EQ(json_error(all), "") << all.substr(0, 300);
    // The set and clear totals cover all 5,000 writes, but only the 4,096 still in the ring are
    // listed, although 10,000 were asked for.
    EXPECT_NE(all.find("\"bit7_sets\":2500,\"bit7_clears\":2500,\"total\":5000,\"count\":4096,"), std::string::npos)
        << all.substr(0, 300);
    EXPECT_EQ(count_of(all, "\"old\":"), 4096u);
    // The window's oldest entry is write 904 (a set), the newest write 4,999 (a clear).
    EXPECT_NE(all.find("[\n{\"old\":\"0x001\",\"new\":\"0x081\""), std::string::npos);
    EXPECT_NE(all.find("{\"old\":\"0x081\",\"new\":\"0x001\",\"func\":\"0x00000000\",\"pc\":\"0x00000000\",\"w\":32,"
                       "\"b7s\":0,\"b7c\":1,\"exc\":0}\n]}"),
              std::string::npos);
    // The count picks the window before the filter is applied: the last 10 writes, 4,990 to 4,999,
    // hold five clears, so five entries come back and not ten.
    const std::string clears = run_command(cmd_imask_trace, "{\"count\":10,\"only_b7c\":1}");
    EXPECT_EQ(json_error(clears), "") << clears;
    EXPECT_EQ(count_of(clears, "\"b7c\":1"), 5u);
    EXPECT_EQ(count_of(clears, "\"b7c\":0"), 0u);
    io_dispatch_reset();
}

TEST(DebugCmdDevices, EventBlocksAreReadFromTheKernelTable) {
    interp_test_power_on();
    // Null arguments leave the diagnostics without a CPU context, and the command must then answer
    // with an error.
    set_guest_frame_counter(nullptr, nullptr);
    EXPECT_EQ(run_command(cmd_evcb_snapshot, "{}"), "{\"id\":7,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
    diag_set_cpu_context(&g_cpu);
    // Registers 4, 5 and 2 are a0, a1 and v0; three different values show up any mix-up in the
    // reply.
    g_cpu.gpr[4] = 0x11;
    g_cpu.gpr[5] = 0x22;
    g_cpu.gpr[2] = 0x33;
    // The command finds the table through the words at 0x120 (address) and 0x124 (size in bytes),
    // so the test can place it anywhere in RAM.
    put_word(0x120, 0x80003000);   // table address
    put_word(0x124, 27);           // less than one block
    const std::string empty = run_command(cmd_evcb_snapshot, "{}");
    EXPECT_EQ(json_error(empty), "") << empty;
    EXPECT_NE(empty.find("\"evcb_base\":\"0x80003000\",\"evcb_total_bytes\":27,\"entry_count\":0,\"a0\":\"0x00000011\","
                         "\"a1\":\"0x00000022\",\"v0\":\"0x00000033\""),
              std::string::npos)
        << empty;
    EXPECT_NE(empty.find("\"entries\":[\n]}\n}\n\n"), std::string::npos) << empty;

    // 40 blocks in the table: 32 are printed, each from its 28 bytes.
    put_word(0x124, 28 * 40);
    // Physical 0x3000 is the table's address 0x80003000. Status, spec and mode, between class and
    // handler, are not written and must read as zero.
    for (uint32_t i = 0; i < 40; ++i) {
        put_word(0x3000 + 28 * i, 0xF0000000 + i);    // class
        put_word(0x3000 + 28 * i + 16, 0x80040000 + i); // handler
    }
    const std::string full = run_command(cmd_evcb_snapshot, "{}");
    EXPECT_EQ(json_error(full), "") << full;
    EXPECT_NE(full.find("\"entry_count\":32"), std::string::npos);
    EXPECT_EQ(count_of(full, "\"class\":"), 32u);
    EXPECT_NE(full.find("{\"i\":31,\"class\":\"0xF000001F\",\"status\":\"0x00000000\",\"spec\":\"0x00000000\","
                        "\"mode\":\"0x00000000\",\"fhandler\":\"0x8004001F\"}\n]}"),
              std::string::npos)
        << full;
    // A table that would run past the end of RAM prints zeros for the blocks outside it.
    put_word(0x120, 0x801FFFF0);
    const std::string edge = run_command(cmd_evcb_snapshot, "{}");
    EXPECT_EQ(json_error(edge), "") << edge;
    EXPECT_EQ(count_of(edge, "\"class\":\"0x00000000\""), 32u);
    set_guest_frame_counter(nullptr, nullptr);
}

TEST(DebugCmdDevices, CdromTimingRecordsWithinTheLbaBounds) {
    cdrom_timing_clear();
    const int32_t lbas[] = {16, 17, 300, 301};
    for (int32_t lba : lbas) {
        const uint64_t seq = cdrom_timing_open(1000 + uint64_t(lba), 2000, 4, lba);
        // One mark sets three flags at once, and its time, 5000, must land in both the
        // interrupt-armed and the interrupt-controller fields.
        if (lba == 17) cdrom_timing_mark(seq, CD_TIMING_DATA | CD_TIMING_IRQ_ARMED | CD_TIMING_INTC, 5000);
    }
    const std::string all = run_command(cmd_cdrom_timing_dump, "{}");
    EXPECT_EQ(json_error(all), "") << all;
    EXPECT_EQ(count_of(all, "\"lba\":"), 4u);
    // Both bounds are inclusive, so 17 to 17 finds one record, while "total" still counts all
    // four. The due time is 1000 + 17 = 1017.
    EXPECT_EQ(run_command(cmd_cdrom_timing_dump, "{\"lba_lo\":17,\"lba_hi\":17}"),
              "{\"id\":7,\"ok\":true,\"total\":4,\"entries\":[\n{\"seq\":1,\"lba\":17,\"frame\":4,\"due\":1017,"
              "\"buffer\":2000,\"irq_arm\":5000,\"intc\":5000,\"data\":1,\"dma\":0,\"pended\":0,\"lost\":0,"
              "\"irq_armed\":1,\"intc_seen\":1}\n]}\n\n");
    // The newest "tail" records only, then the bounds.
    const std::string tail = run_command(cmd_cdrom_timing_dump, "{\"tail\":2,\"lba_hi\":300}");
    EXPECT_EQ(count_of(tail, "\"lba\":"), 1u) << tail;
    EXPECT_NE(tail.find("\"lba\":300"), std::string::npos) << tail;
    cdrom_timing_clear();
}

TEST(DebugCmdDevices, D44RingListsTheNewest32StoresOldestFirst) {
    interp_test_power_on();
    for (uint32_t i = 1; i <= 34; ++i) {
        // The stores come straight from the test, not from guest code, so it sets the program
        // counter that the ring records.
        last_store_pc = 0x80010000 + 4 * i;
        g_cpu.write32(0x80079D44, 0x1000 + i);
    }
    const std::string reply = run_command(cmd_d44_ring, "{}");
    EXPECT_EQ(json_error(reply), "") << reply;
    // Of 34 stores the first two have been overwritten. Numbering starts at 0, so the oldest entry
    // is number 2, the third store, with program counter 0x80010000 + 4 * 3.
    EXPECT_NE(reply.find("{\"id\":7,\"ok\":true,\"total\":34,\"entries\":[{\"seq\":2,\"frame\":0,\"old\":"
                         "\"0x00001002\",\"new\":\"0x00001003\",\"store_pc\":\"0x8001000C\","),
              std::string::npos)
        << reply;
    EXPECT_EQ(count_of(reply, "\"seq\":"), 32u);
    EXPECT_NE(reply.find("\"new\":\"0x00001022\",\"store_pc\":\"0x80010088\""), std::string::npos) << reply;
}

// The callback has no parameter for test data, so the path reaches it through this variable.
const char* fmv_path = nullptr;
void fmv_with_path(FrontendFmvState* out) {
    *out = FrontendFmvState{1, 0x80100000, 0x80100010, 30, fmv_path};
}

TEST(DebugCmdDevices, FmvStateEscapesTheConfigurationPath) {
    DebugFrontendOps ops{};
    ops.fmv_state = fmv_with_path;
    debug_frontend_register(ops);
    fmv_path = "cfg/\"odd\"\\game\x01.toml";
    const std::string reply = run_command(cmd_fmv_state, "{}");
    EXPECT_EQ(json_error(reply), "") << reply;
    // The comparison stops before the decode counters, whose values this test does not set.
    EXPECT_EQ(reply.substr(0, reply.find(",\"mdec_decode_count\"")),
              "{\"id\":7,\"ok\":true,\"config_path\":\"cfg/\\\"odd\\\"\\\\game\\u0001.toml\",\"auto_skip_fmv\":1,"
              "\"fmv_skip_no_xa_hold\":30,\"fmv_skip_total_table\":\"0x80100000\",\"fmv_skip_movie_id\":"
              "\"0x80100010\"");
    // A long path is cut at 1,023 characters, never inside an escape.
    const std::string long_path = std::string(1022, 'a') + "\"b";
    fmv_path = long_path.c_str();
    const std::string cut = run_command(cmd_fmv_state, "{}");
    EXPECT_EQ(json_error(cut), "") << cut;
    EXPECT_NE(cut.find("\"config_path\":\"" + std::string(1022, 'a') + "\",\"auto_skip_fmv\""), std::string::npos);
    debug_frontend_reset();
    // With no frontend registered the command still answers, and prints the missing path as
    // (null).
    EXPECT_NE(run_command(cmd_fmv_state, "{}").find("\"config_path\":\"(null)\""), std::string::npos);
}

}  // namespace
