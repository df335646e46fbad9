// The guest-execution and device-state debug commands over a real client while the demo ROM
// stands at a frame: one golden table (exact where the stopped machine fixes the value), the
// BIOS backend checked against the ROM file, the interrupt statistics against the interrupts the
// ROM counted, and the freeze check's keys.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "debug_session_testlib.h"
#include "rom_demo_testlib.h"
#include "runtime/core/host_frame.h"

namespace {

std::string ok(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true}\n"; }
// The text goes in without escaping, so it must not contain quotes or backslashes.
std::string error_reply(int id, const std::string& text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}
// Leaves the object open after a comma: the row that uses it adds at least one field, the closing
// brace and the line feeds.
std::string head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true,"; }
// The format must consume exactly one 32-bit value; a result beyond 31 characters is cut.
std::string hex(const char* format, uint32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}
// The number after "key": in a reply (the first one), or -1.
long long number(const std::string& reply, const std::string& key) {
    // The key becomes part of the pattern unescaped, which is fine for plain names. Only a bare
    // integer directly after the colon matches: a quoted value such as "0x10" is passed over, and
    // the search goes on to a later field of the same name. A result of -1 can also be a real
    // value, as in "src_filter":-1, so callers compare with a number they expect to be zero or
    // more.
    const std::regex re("\"" + key + "\":(-?[0-9]+)");
    std::smatch m;
    return std::regex_search(reply, m, re) ? std::stoll(m[1]) : -1;
}

// The golden rows spell this frame out as 6, in "cur_frame":6, "frame":6 and the capture_freeze
// request for frame 6, so they must change together with it. The interrupt test also needs it to
// lie beyond frames 2 and 3, whose records it asks for.
constexpr uint32_t PAUSE_FRAME = 6;

// The machine is held at one frame so that the replies can be compared as text. Values the stop
// fixes are written out; <n>, <x> and <*> stand where a number, hexadecimal digits or a longer
// stretch may vary. Many rings are expected empty here, so their rows mainly pin the header, the
// defaults and how the arguments are read.
TEST(DebugCommandsDevices, GoldenRepliesFromARealClientAtAStoppedFrame) {
    DebugSessionOptions options;
    options.start_frame = PAUSE_FRAME;
    // Without the pause the frame would move on between two requests, and rows such as
    // "cur_frame":6 could not hold.
    options.pause_at_start = true;
    // Shared by the dirty_* logs, which open with the same two zero counts before they repeat
    // their own filters.
    const std::string empty_dump = "\"total\":0,\"available\":0,";
    // Row order matters, because some commands change state that later rows read. capture_freeze
    // starts at 0; 1000 is stored but not yet reached at frame 6; -2 is ignored, so 1000 stays; 6
    // reports frozen 1; and 0 switches it off again. Other rows pin limits: card_trace_dump turns
    // count 99999 into 65536 and uses 200 when none is given, changed_only 2 is reported as 1, and
    // a quoted "80010000" is read as hexadecimal without a prefix. Some replies end in two line
    // feeds, which belong to the expected text.
    const std::vector<GoldenRow> rows = {
        // ---- Guest execution traces ----
        {"{\"cmd\":\"thread_ctx_ring\",\"id\":1,\"count\":0}", head(1) + "\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sreg_trace_dump\",\"id\":2,\"count\":9999,\"tcb\":\"80000400\",\"seq_lo\":\"0x10\"}",
         head(2) + "\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"sreg_trace_find\",\"id\":3}", head(3) + "\"found\":false,\"total\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sreg_trace_stats\",\"id\":4}", head(4) + "\"total\":0,\"available\":0,\"capacity\":262144}\n"},
        {"{\"cmd\":\"sreg_trace_clear\",\"id\":5}", ok(5)},
        {"{\"cmd\":\"probe_trace\",\"id\":6,\"count\":5}", head(6) + "\"total\":0,\"available\":0,\"entries\":[\n]}\n"},
        {"{\"cmd\":\"probe_clear\",\"id\":7}", ok(7)},
        {"{\"cmd\":\"dirty_ram_unsupported\",\"id\":8}",
         head(8) + "\"aborts\":0,\"midblock\":0,\"entry\":\"0x00000000\",\"entry_ra\":\"0x00000000\",\"entry_sp\":"
                   "\"0x00000000\",\"entry_insns\":0,\"last_pc\":\"0x00000000\",\"last_insn\":\"0x00000000\","
                   "\"reason\":\"\"}\n\n"},
        {"{\"cmd\":\"dirty_block_log\",\"id\":9,\"target_lo\":\"80010000\",\"count\":3}",
         head(9) + empty_dump + "\"target_lo\":\"0x80010000\",\"target_hi\":\"0xFFFFFFFF\",\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"dirty_flow_log\",\"id\":10,\"target_hi\":\"1000\"}",
         head(10) + empty_dump + "\"target_lo\":\"0x00000000\",\"target_hi\":\"0x00001000\",\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"dirty_insn_log\",\"id\":11,\"pc_lo\":\"BFC00000\",\"changed_only\":2}",
         head(11) + empty_dump +
             "\"pc_lo\":\"0xBFC00000\",\"pc_hi\":\"0xFFFFFFFF\",\"changed_only\":1,\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"dirty_ram_stats\",\"id\":12,\"skip\":100000}",
         head(12) + "\"blocks_run\":<n>,\"insns_run\":<n>,\"aborts\":0,\"guard_yields\":0,\"native_handoffs\":0,"
                    "\"dirty_bitmap\":\"0x<x>\",\"per_pc\":[],\"per_pc_matching\":<n>,\"per_pc_skipped\":<n>,"
                    "\"per_pc_emitted\":0,\"dirty_bitmap_words\":[<*>],\"text_native_blocked\":0,<*>}\n"},
        {"{\"cmd\":\"fntrace_dump\",\"id\":13,\"seq_lo\":5}",
         head(13) + "\"total\":0,\"available\":0,\"seq_lo\":0,\"seq_hi\":0,\"target_lo\":\"0x00000000\",\"target_hi\":"
                    "\"0xFFFFFFFF\",\"armed\":0,\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"unknown_dispatch_log\",\"id\":14,\"tail\":0}", head(14) + "\"total\":0,\"unique\":0,\"summary\":[]}\n\n"},
        {"{\"cmd\":\"unknown_dispatch_log\",\"id\":15,\"tail\":5}",
         head(15) + "\"total\":0,\"unique\":0,\"tail\":0,\"entries\":[]}\n\n"},
        {"{\"cmd\":\"bioscall_dump\",\"id\":16,\"tail\":4,\"table\":\"0xA0\"}", head(16) + "\"total\":0,\"tail\":0,\"entries\":[]}\n\n"},
        {"{\"cmd\":\"guest_tty_dump\",\"id\":17,\"tail\":0}", head(17) + "\"total\":0,\"tail\":0,\"hex\":\"\"}\n"},
        {"{\"cmd\":\"hle_dump\",\"id\":18}",
         head(18) + "\"backend\":\"LLE (recompiled BIOS)\",\"boot_skip\":0,\"boot_turbo_active\":0,\"total\":0}\n\n"},
        {"{\"cmd\":\"hle_dump\",\"id\":19,\"tail\":1,\"since\":5}",
         head(19) + "\"total\":0,\"start\":5,\"entries\":[],\"truncated\":0}\n\n"},
        {"{\"cmd\":\"sp_ring\",\"id\":20,\"count\":0}", head(20) + "\"total\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"disp_ring\",\"id\":21,\"count\":1}",
         head(21) + "\"total\":<n>,\"entries\":[{\"seq\":<n>,\"cycle\":<n>,\"target\":\"0x<x>\",\"ra\":\"0x<x>\","
                    "\"sp\":\"0x<x>\"}]}\n"},

        // ---- Memory cards, interrupts and device states ----
        {"{\"cmd\":\"card_trace_dump\",\"id\":30,\"count\":99999,\"addr_hi\":\"10\"}",
         head(30) + "\"total\":0,\"count\":65536,\"filtered\":1,\"entries\":[]}\n\n"},
        {"{\"cmd\":\"card_trace_dump\",\"id\":31}", head(31) + "\"total\":0,\"count\":200,\"filtered\":0,\"entries\":[]}\n\n"},
        {"{\"cmd\":\"card_txn_dump\",\"id\":32,\"slot\":1,\"count\":0}",
         head(32) + "\"total_closed\":0,\"open\":false,\"slot_filter\":1,\"count\":0,\"entries\":[\n],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"card_read_summary\",\"id\":60}", head(60) + "\"count\":0,\"cap\":32,\"entries\":[]}\n"},
        {"{\"cmd\":\"card_read_summary_reset\",\"id\":61}", ok(61) + "\n"},
        {"{\"cmd\":\"card_data_writes\",\"id\":62,\"count\":5000}",
         head(62) + "\"total_seq\":0,\"avail\":0,\"count\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"card_data_writes_reset\",\"id\":63}", ok(63) + "\n"},
        {"{\"cmd\":\"sio_irq_dump\",\"id\":33,\"count\":1}",
         head(33) + "\"total\":<n>,\"shown\":1,\"src_filter\":-1,\"entries\":[\n{\"seq\":<n>,\"src\":\"pad\",\"slot\":0,"
                    "\"delay\":<n>,\"byte_seq\":<n>,\"mc_state\":0,\"active_device\":1,\"ctrl\":\"0x<x>\",\"func\":\"0x<x>\","
                    "\"counter_7514\":0,\"i_stat_before\":\"0x<x>\",\"i_stat_after\":\"0x<x>\"}\n],\"emitted\":1}\n\n"},
        {"{\"cmd\":\"sio_irq_dump\",\"id\":34,\"src\":1}",
         head(34) + "\"total\":<n>,\"shown\":<n>,\"src_filter\":1,\"entries\":[\n],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"sio_irq_window\",\"id\":35}", error_reply(35, "missing byte_seq")},
        {"{\"cmd\":\"sio_irq_window\",\"id\":36,\"byte_seq\":-3}", error_reply(36, "missing byte_seq")},
        {"{\"cmd\":\"sio_irq_window\",\"id\":37,\"byte_seq\":1000,\"before\":-1,\"after\":-1,\"src\":2}",
         head(37) + "\"total\":<n>,\"available\":<n>,\"byte_seq\":1000,\"src_filter\":2,\"entries\":[\n],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"evcb_walk_dump\",\"id\":38,\"count\":4}",
         head(38) + "\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[\n]}\n\n"},
        {"{\"cmd\":\"evcb_walk_stats\",\"id\":39}",
         head(39) + "\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,\"pending_active\":0,"
                    "\"ring_cap\":4096,\"max_entries\":32}\n\n"},
        {"{\"cmd\":\"imask_trace\",\"id\":40,\"count\":10000}",
         head(40) + "\"bit7_sets\":0,\"bit7_clears\":0,\"total\":1,\"count\":1,\"entries\":[\n{\"old\":\"0x000\",\"new\":"
                    "\"0x049\",\"func\":\"0x<x>\",\"pc\":\"0x<x>\",\"w\":32,\"b7s\":0,\"b7c\":0,\"exc\":0}\n]}\n\n"},
        {"{\"cmd\":\"imask_trace\",\"id\":41,\"only_b7c\":1}",
         head(41) + "\"bit7_sets\":0,\"bit7_clears\":0,\"total\":1,\"count\":1,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"card_handoff\",\"id\":42,\"count\":0}", head(42) + "\"armed\":0,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"capture_freeze\",\"id\":43}", head(43) + "\"freeze_frame\":0,\"cur_frame\":6,\"frozen\":0}\n"},
        {"{\"cmd\":\"capture_freeze\",\"id\":44,\"frame\":1000}", head(44) + "\"freeze_frame\":1000,\"cur_frame\":6,\"frozen\":0}\n"},
        {"{\"cmd\":\"capture_freeze\",\"id\":45,\"frame\":-2}", head(45) + "\"freeze_frame\":1000,\"cur_frame\":6,\"frozen\":0}\n"},
        {"{\"cmd\":\"capture_freeze\",\"id\":46,\"frame\":6}", head(46) + "\"freeze_frame\":6,\"cur_frame\":6,\"frozen\":1}\n"},
        {"{\"cmd\":\"capture_freeze\",\"id\":47,\"frame\":0}", head(47) + "\"freeze_frame\":0,\"cur_frame\":6,\"frozen\":0}\n"},
        {"{\"cmd\":\"d44_ring\",\"id\":48}", head(48) + "\"total\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"irqctx_ring\",\"id\":49,\"frame_lo\":999}", head(49) + "\"total\":<n>,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"dma_hold_ring\",\"id\":50,\"frame_hi\":0}", head(50) + "\"total\":<n>,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"dma_hold_stats\",\"id\":51}",
         head(51) + "\"frame\":6,\"count\":<n>,\"held_cycles\":<n>,\"host_us\":<n>,\"words\":<n>,\"steps\":<n>,"
                    "\"exc_count\":0,\"exc_held_cycles\":0,\"exc_host_us\":0}\n"},
        {"{\"cmd\":\"cdrom_timing_dump\",\"id\":52,\"tail\":0,\"lba_lo\":16}", head(52) + "\"total\":0,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"mdec_state\",\"id\":53}",
         head(53) + "\"command\":\"0x00000000\",\"expected_halfwords\":0,\"input_count\":0,\"output_size\":0,"
                    "\"output_pos\":0,\"output_depth\":<n>,\"output_signed\":0,\"output_bit15\":0,\"busy\":0,"
                    "\"input_full\":0,\"enable_dma_in\":0,\"enable_dma_out\":0,\"last_status\":\"0x<x>\","
                    "\"decode_macroblocks\":0,\"decode_blocks\":0,\"decode_stop_reason\":0,\"decode_input_pos\":0,"
                    "\"decode_input_end\":0,\"dma_in_words\":0,\"dma_out_words\":0,\"dma_read_underflows\":0,"
                    "\"trace_total\":0}\n"},
        {"{\"cmd\":\"mdec_trace\",\"id\":54,\"seq_lo\":\"0x10\",\"seq_hi\":99}",
         head(54) + "\"total\":0,\"oldest\":0,\"seq_lo\":16,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"mdec_trace_clear\",\"id\":55}", ok(55)},
        {"{\"cmd\":\"fmv_state\",\"id\":56}",
         head(56) + "\"config_path\":\"(null)\",\"auto_skip_fmv\":<n>,\"fmv_skip_no_xa_hold\":<n>,\"fmv_skip_total_table\":"
                    "\"0x<x>\",\"fmv_skip_movie_id\":\"0x<x>\",\"mdec_decode_count\":0,\"mdec_decode_macroblocks\":0,"
                    "\"mdec_dma_out_words\":0,\"xa_stream_active\":0,\"cd_dataready_fires\":0,\"cd_irq_delivered\":0,"
                    "\"pad1\":\"0x<x>\"}\n"},
    };
    // The options go along with the rows, since the expected values hold only for a session paused
    // at that frame.
    golden_check(rows, options);
}

// The build's own ROM as bios_info reports it: size, CRC-32 and word sum of the file itself.
TEST(DebugCommandsDevices, BiosInfoDescribesTheBuildsOwnRom) {
    // Binary mode keeps the bytes as they are, which the size, the CRC and the word sum all depend
    // on.
    std::ifstream in(GUEST_DIR "/synthetic_rom.rom", std::ios::binary);
    const std::vector<unsigned char> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 524288 bytes are 512 KiB. The check also stops the test when the file could not be opened
    // and the vector is empty, and it guarantees a multiple of four, so the loop below can read
    // rom[i + 3].
    ASSERT_EQ(rom.size(), 524288u);
    const uint32_t crc = uint32_t(crc32(0, rom.data(), uInt(rom.size())));
    // Unsigned on purpose: the sum wraps modulo 2^32. The words are put together with the low byte
    // first, so the bytes 01 02 03 04 add 0x04030201, whatever the byte order of the host.
    uint32_t sum = 0;
    for (size_t i = 0; i < rom.size(); i += 4)
        sum += uint32_t(rom[i]) | uint32_t(rom[i + 1]) << 8 | uint32_t(rom[i + 2]) << 16 | uint32_t(rom[i + 3]) << 24;
    // Eight digits with leading zeros, so a small sum still matches the reply text. The same
    // string is expected for image_wordsum and loaded_wordsum, which is the case in which match is
    // 1.
    const std::string words = hex("%08X", sum);
    golden_check({{"{\"cmd\":\"bios_info\",\"id\":1}",
                   "{\"id\":1,\"ok\":true,\"image_id\":\"TANVELISK SYNTHETIC ROM\",\"sha256\":\"<x>\",\"crc32\":\"" +
                       hex("%08X", crc) + "\",\"size\":524288,\"bundled\":1,\"kbless_ram_lo\":\"0x<x>\",\"kbless_ram_hi\":"
                       "\"0x<x>\",\"kbless_rom_off\":\"0x<x>\",\"shell_entry_phys\":\"0x<x>\",\"deliver_event_ret\":"
                       "\"0x<x>\",\"image_wordsum\":\"" + words + "\",\"loaded_wordsum\":\"" + words +
                       "\",\"match\":1}\n\n"}});
}

// After the demo's frames every delivered interrupt is a VBlank, a DMA or a counter-2 interrupt
// (the ROM counts each in its handler, so a delivery with two lines pending counts both), and
// the VBlank source counts one per VBlank taken.
TEST(DebugCommandsDevices, InterruptStatisticsMatchTheInterruptsTheRomCounted) {
    // Filled by the on_paused callback through references, so these variables have to stay alive
    // until debug_session_run returns.
    uint32_t vblanks = 0, dmas = 0, timer2 = 0;
    DebugSessionOptions options;
    options.start_frame = PAUSE_FRAME;
    options.pause_at_start = true;
    // Takes the ROM's own counters while the machine is paused, so they describe the same moment
    // as the replies.
    options.on_paused = [&] {
        vblanks = rom_demo_word(ROM_VBLANK_COUNT);
        dmas = rom_demo_word(ROM_DMA_IRQ_COUNT);
        timer2 = rom_demo_word(ROM_TIMER2_COUNT);
    };
    // Replies are used by position below: replies[0] answers id 1 and replies[6] answers id 7. A
    // request added in the middle shifts every index after it.
    const std::vector<std::string> replies = debug_session_run(
        {"{\"cmd\":\"irq_exc_stats\",\"id\":1}", "{\"cmd\":\"irqctx_ring\",\"id\":2,\"count\":4096}",
         "{\"cmd\":\"irqctx_ring\",\"id\":3,\"frame_lo\":2,\"frame_hi\":3}",
         "{\"cmd\":\"freeze_check\",\"id\":4,\"window\":0}",
         "{\"cmd\":\"sio_irq_dump\",\"id\":5,\"count\":1048576}",
         "{\"cmd\":\"sio_irq_window\",\"id\":6,\"byte_seq\":6,\"before\":2,\"after\":3}",
         "{\"cmd\":\"sio_irq_window\",\"id\":7,\"byte_seq\":6,\"before\":6,\"after\":0,\"src\":2}"},
        options);
    // Fatal, because the code below indexes the replies without further checks.
    ASSERT_EQ(replies.size(), 7u);
    const std::string& stats = replies[0];
    // Without these two checks a ROM that took no interrupts could satisfy the comparisons below
    // with zeros. DMA has no such check, so a count of zero is accepted for it.
    ASSERT_GT(vblanks, 0u);
    ASSERT_GT(timer2, 0u);
    // The lines each delivery found pending and enabled, from the ring of every delivery.
    const std::regex pending("\"istat\":\"0x([0-9A-F]+)\",\"imask\":\"0x([0-9A-F]+)\"");
    // Deliveries and lines differ when two sources are pending at once. With the mask 0x049, which
    // enables bits 0, 3 and 6, a status of 0x041 is one delivery but two lines.
    long long deliveries = 0, lines = 0;
    for (std::sregex_iterator it(replies[1].begin(), replies[1].end(), pending), end; it != end; ++it) {
        ++deliveries;
        // Only lines that are both pending and enabled count, so the two registers are combined
        // before the bits are counted.
        lines += __builtin_popcount(std::stoul((*it)[1], nullptr, 16) & std::stoul((*it)[2], nullptr, 16));
    }
    EXPECT_EQ(number(stats, "deliveries"), deliveries) << stats;
    // Compared with the lines and not the deliveries, because the ROM's handler counts each
    // pending source separately.
    EXPECT_EQ(lines, (long long)(vblanks + dmas + timer2)) << stats;
    // No handler is still running at the stop. Two missing fields would both read -1 and agree,
    // but the comparison of deliveries with the ring has already ruled that out.
    EXPECT_EQ(number(stats, "exits"), number(stats, "deliveries"));
    const std::regex source("\"(vblank|dma|tmr2)\":\\{\"n\":([0-9]+)");
    // Starting at -1 makes a source that is absent from the reply fail against the ROM's count,
    // even when that count is 0.
    long long per_source[3] = {-1, -1, -1};
    for (std::sregex_iterator it(stats.begin(), stats.end(), source), end; it != end; ++it) {
        const std::string name = (*it)[1];
        // The pattern lets only three names through, so the last branch can only be tmr2.
        per_source[name == "vblank" ? 0 : (name == "dma" ? 1 : 2)] = std::stoll((*it)[2]);
    }
    EXPECT_EQ(per_source[0], (long long)vblanks) << stats;
    // Paused at frame 6, the machine has taken 5 VBlanks. This ties the count to the frame number,
    // independently of the ROM's own counter.
    EXPECT_EQ(per_source[0], (long long)PAUSE_FRAME - 1) << "one VBlank taken per frame before this one";
    EXPECT_EQ(per_source[1], (long long)dmas);
    EXPECT_EQ(per_source[2], (long long)timer2);
    EXPECT_EQ(number(stats, "frame"), (long long)PAUSE_FRAME);

    // The ring holds every delivery; the frame bounds keep only those frames.
    EXPECT_EQ(number(replies[1], "emitted"), number(stats, "deliveries"));
    const std::regex frame("\"frame\":([0-9]+)");
    int in_bounds = 0;
    for (std::sregex_iterator it(replies[2].begin(), replies[2].end(), frame), end; it != end; ++it) {
        const int f = std::stoi((*it)[1]);
        // Both bounds are inclusive: frame_lo 2 and frame_hi 3 let records of either frame
        // through.
        EXPECT_TRUE(f == 2 || f == 3) << replies[2];
        ++in_bounds;
    }
    // The loop checks nothing when the reply has no entries, so at least one record is required.
    EXPECT_GT(in_bounds, 0);
    EXPECT_EQ(number(replies[2], "emitted"), in_bounds);

    // The freeze check: one line of 66 keys, the window clamped to at least 1.
    const std::string& check = replies[3];
    // A key must follow an opening brace or a comma and be followed by a colon, which keeps quoted
    // values out of the count.
    const std::regex key("[{,]\"([a-z0-9_]+)\":");
    int keys = 0;
    for (std::sregex_iterator it(check.begin(), check.end(), key), end; it != end; ++it) ++keys;
    EXPECT_EQ(keys, 66) << check;   // "id" and "ok" among them
    // The request asked for a window of 0.
    EXPECT_EQ(number(check, "window"), 1);
    EXPECT_EQ(number(check, "frame_count"), (long long)PAUSE_FRAME);
    // The list is empty and also the last field, and the reply ends after a single line feed.
    EXPECT_NE(check.find("\"hist\":[]}\n"), std::string::npos) << check;

    // The SIO interrupt window: the records of the whole trace whose byte sequence lies in the
    // window; a "before" that reaches byte_seq leaves no lower bound.
    const std::regex byte_seq("\"byte_seq\":([0-9]+)");
    // Collects the byte_seq values in the order in which they stand in the text. A sio_irq_window
    // reply repeats the requested byte_seq in its header, so its first value is not a record; a
    // sio_irq_dump reply has no such header field.
    auto seqs_of = [&](const std::string& reply) {
        std::vector<long> out;
        for (std::sregex_iterator it(reply.begin(), reply.end(), byte_seq), end; it != end; ++it)
            out.push_back(std::stol((*it)[1]));
        return out;
    };
    // The dump of the whole trace is the reference: the expected windows are filtered from it here
    // and then compared with what the server filtered.
    const std::vector<long> every = seqs_of(replies[4]);
    ASSERT_FALSE(every.empty());
    std::vector<long> window, low;
    for (long b : every) {
        // byte_seq 6 with before 2 and after 3 covers 4 to 9, both ends included.
        if (b >= 4 && b <= 9) window.push_back(b);
        // byte_seq 6 with before 6 and after 0 keeps everything up to 6. That request also filters
        // on src 2 while this list does not, so the match requires all these early records to come
        // from that source.
        if (b <= 6) low.push_back(b);
    }
    std::vector<long> got = seqs_of(replies[5]);
    got.erase(got.begin());   // the header's byte_seq
    // Compares order as well as content, so the window must list its records in the same order as
    // the dump.
    EXPECT_EQ(got, window) << replies[5];
    got = seqs_of(replies[6]);
    // The same header value comes first here and has to go before the comparison.
    got.erase(got.begin());
    EXPECT_EQ(got, low) << replies[6];
    // Rules out a match between two empty lists in the check before it.
    EXPECT_FALSE(low.empty());
}

}  // namespace
