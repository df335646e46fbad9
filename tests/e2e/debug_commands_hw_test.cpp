// The device debug commands (interrupts, timers, CD-ROM, DMA, serial port, memory cards, SPU and
// audio) over a real client while the demo ROM runs: a golden table of the replies with their
// edge cases, replies checked against the device records read at the same safe point, a sector
// the drive read from a test ISO, and memory-card paths that need escaping.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "debug_session_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/core/cpu_context.h"
#include "runtime/devices/audio_taps.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_context.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/timers.h"
#include "runtime/trace/client_path.h"

namespace {

// Stops right after "ok": so that the caller supplies true or false, the remaining fields and the
// closing brace.
std::string id_head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":"; }
std::string error_reply(int id, const std::string& text) {
    return id_head(id) + "false,\"error\":\"" + text + "\"}\n";
}
// Same as error_reply but with the key "err", which the audio_wav rows expect. The two are not
// interchangeable in an exact comparison.
std::string err_reply(int id, const std::string& text) { return id_head(id) + "false,\"err\":\"" + text + "\"}\n"; }
// Ends in one line feed. A command whose reply ends in two needs the second added by its row, as
// spu_events_reset does.
std::string ok_reply(int id) { return id_head(id) + "true}\n"; }

// Includes the JSON quotes because reply_value returns a field's raw text, quotes and all. The
// text takes 12 characters and a terminator, which fits the buffer.
std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%08X\"", v);
    return text;
}
// Four digits is a minimum, not a mask: a value above 0xFFFF prints longer and then fails the
// comparison. Even eight digits fit the buffer.
std::string hex16(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%04X\"", v);
    return text;
}

// Three CD-ROM DMA transfers recorded at power-on (frame 0), of 1, 20 and 3 words.
void record_cd_transfers() {
    // The lengths sit on both sides of the 16 words a reply lists per end. The transfer of 20 has
    // different first and last lists: words 0 to 15 and words 4 to 19.
    const uint32_t sizes[3] = {1, 20, 3};
    for (uint32_t t = 0; t < 3; ++t) {
        // A transfer is opened with its address and length, fed word by word and then closed, so
        // the words land in the record just opened.
        cd_dma_history_open(0x100000 + t * 0x1000, sizes[t]);
        // Each word names its place: 0xC0DE0113 is transfer 1, word 0x13 = 19, the last of its 20.
        // A wrong offset in a reply therefore shows directly.
        for (uint32_t w = 0; w < sizes[t]; ++w) cd_dma_history_word(0xC0DE0000u + t * 0x100 + w);
        // The closing address is the start plus four bytes a word: transfer 1 runs from 0x101000
        // to 0x101000 + 80 = 0x101050.
        cd_dma_history_close(0x100000 + t * 0x1000 + sizes[t] * 4, true);
    }
}

// Slot 0 holds a formatted card whose path has a backslash and a quote, slot 1 an image of zeros.
void insert_cards() {
    // The backslashes and the quote are the characters that would break the JSON reply if they
    // were copied unescaped. The path is not meant to be opened.
    memcard_slots[0].path = "C:\\cards\\a\"b.mcd";
    memcard_format_image(memcard_slots[0].image);
    memcard_slots[0].present = 1;
    memcard_slots[0].generation = 0;   // matches its (never written) file: not dirty
    memcard_slots[1].path = "zero.mcd";
    // A zeroed image lacks the "MC" mark of a formatted card, so mc_status must still report the
    // card as present while printing its magic as unprintable bytes.
    std::memset(memcard_slots[1].image, 0, MEMCARD_SIZE);
    memcard_slots[1].present = 1;
    memcard_slots[1].generation = 0;
}
// Empties every slot, image included, because the slots are global and the next test would
// otherwise start with these cards inserted.
void remove_cards() {
    for (MemcardSlot& s : memcard_slots) {
        s.path.clear();
        s.present = 0;
        std::memset(s.image, 0, MEMCARD_SIZE);
    }
}

// This and the formats below are handed to golden_shape with an id and are not used for printing.
// The values behind the conversions may vary, while the text between them must match, so a number
// written out here is a checked value.
const char* const IRQ_STATE =
    "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\",\"cop0_sr\":\"0x%08X\","
    "\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}";
// The fixed numbers are NTSC timing: the 33,868,800 Hz CPU clock divided by 60 gives 564,480
// cycles a frame. 263 lines of 2,146 cycles make only 564,398, so the frame length must not be
// derived from the line length.
const char* const VBLANK_RATE =
    "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
    "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"NTSC\",\"vblank_cycles\":564480,\"hblank_cycles\":2146,"
    "\"lines_per_frame\":263,\"video_standard_changes\":%u}";
// 4294967295 is the largest 32-bit value and stands for no event due. It is fixed for the CD-ROM
// and DMA, so this row needs both idle at the held frame, while the timers and the serial port may
// have an event pending.
const char* const NEXT_EVENT =
    "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
    "\"cdrom\":4294967295,\"dma\":4294967295,\"sio\":%u}";
// Within a channel the fields come as counter, mode, target, irq_line, frac. The test that
// compares the timers with the device reads them in this order.
const char* const TIMERS_STATE =
    "{\"id\":%d,\"ok\":true,\"timers\":[{\"ch\":0,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,"
    "\"frac\":%u},{\"ch\":1,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u},{\"ch\":2,"
    "\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}]}";
// The zeros for has_disc, sector_available and reading, and the LBA of -1 for no sector read yet,
// are written out, so this shape fits only a session with an empty drive.
const char* const CDROM_STATE_NO_DISC =
    "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":0,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
    "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
    "\"response_count\":%d,\"sector_available\":0,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":0,"
    "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":0,\"read_hold_events\":0,"
    "\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,"
    "\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,"
    "\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,"
    "\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":-1,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\","
    "\"have_raw\":%u},\"i_stat\":\"0x%08X\"}";
// The three taps are matched in this order by name. Their counters stay open because they depend
// on how far the ROM has run, but the host output must be inactive.
const char* const AUDIO_STATS =
    "{\"id\":%d,\"ok\":true,\"taps\":[{\"name\":\"spu_out\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,"
    "\"peak\":%d,\"rate\":%u},{\"name\":\"cd_in\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,"
    "\"rate\":%u},{\"name\":\"host\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}],"
    "\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
    "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":0,\"mode\":\"bridge-pull\","
    "\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,\"overflow_drops\":%llu,"
    "\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}";
// One record of the serial trace with no id or line feed of its own. sio_record relies on seq
// being the first field.
const char* const SIO_RECORD =
    "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,\"dev_post\":%d,"
    "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\","
    "\"slot0\":%d,\"slot1\":%d}";

// Builds the pattern for one trace record with a known sequence number and all other values left
// open.
std::string sio_record(int seq) {
    std::string shape = golden_shape(0, SIO_RECORD);
    shape.pop_back();   // the line feed
    // Everything before the first comma is the seq field, so it is cut off and written again with
    // the wanted number: seq 2 gives {"seq":2, followed by the rest of the shape.
    return "{\"seq\":" + std::to_string(seq) + shape.substr(shape.find(','));
}

TEST(DebugCommandsHardware, GoldenRepliesHoldTheEdgeCases) {
    DebugSessionOptions options;
    // By this frame the ROM has booted, queried the drive once and exchanged bytes with the pad,
    // which the command history and serial trace rows need.
    options.start_frame = 6;
    // Held at one frame: a clear and the dump after it see no DMA in between.
    options.pause_at_start = true;
    // All of this must be in place before the first request. The transfers are recorded at frame
    // 0, which is why a later row asking from frame 1 on finds none.
    options.after_power_on = [] {
        audio_stats_reset();   // no audio events of an earlier test's run
        record_cd_transfers();
        insert_cards();
    };
    ScopedTempDir dir;
    // The working directory belongs to the whole process, so it is saved here and restored after
    // the run.
    const std::filesystem::path old_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Must follow the change of directory, since it takes the current one as the base for paths
    // sent by the client.
    debug_client_path_set_base_here();
    // The audit entry for traffic that addressed neither card nor pad. All its counters are exact
    // zeros, so a single byte sent to an unknown device would fail the row.
    const std::string none_sio =
        "\"none\":{\"tx_total\":0,\"armed\":0,\"no_ack\":0,\"no_ackirqen\":0,\"ctrl_last\":\"0x0000\","
        "\"stat_pre_last\":\"0x0000\",\"stat_post_last\":\"0x0000\"}\n";
    // Rows run in order, so each clear is seen by the dump after it. Limits are tested from both
    // sides. A card holds 131,072 bytes: offset 131070 returns the last 2, and offset 131072
    // fails. Sound RAM holds 524,288: a read at 524272 is cut to 16 bytes, and one at 524288
    // succeeds with none. A frame range whose low end lies above its high end gives no entries,
    // though total still counts what is held.
    const std::vector<GoldenRow> rows = {
        {"{\"cmd\":\"irq_state\",\"id\":1}", golden_shape(1, IRQ_STATE)},
        {"{\"cmd\":\"vblank_rate\",\"id\":2}", golden_shape(2, VBLANK_RATE)},
        {"{\"cmd\":\"cycles_to_next_event\",\"id\":3}", golden_shape(3, NEXT_EVENT)},
        {"{\"cmd\":\"timers_state\",\"id\":4}", golden_shape(4, TIMERS_STATE)},
        {"{\"cmd\":\"cdrom_state\",\"id\":5}", golden_shape(5, CDROM_STATE_NO_DISC)},
        // An offset at or past the buffer: nothing copied.
        {"{\"cmd\":\"cdrom_sector_dump\",\"id\":6,\"offset\":5000,\"len\":9999}",
         id_head(6) + "true,\"current\":{\"available\":0,\"read_pos\":0,\"size\":0},\"last\":{\"lba\":-1,\"size\":0,"
                      "\"frame\":0,\"mode\":\"0x00\",\"have_raw\":0},\"offset\":5000,\"len\":0,\"hex\":\"\"}\n"},
        {"{\"cmd\":\"cdrom_sector_history\",\"id\":7,\"lba\":\"10\"}",
         id_head(7) + "true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
        // The ROM asks the empty drive for its status once at boot (GetStat): one command.
        {"{\"cmd\":\"cdrom_command_history\",\"id\":8,\"frame_lo\":10,\"frame_hi\":5}",
         id_head(8) + "true,\"total\":1,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"cdrom_sector_history_clear\",\"id\":9}", ok_reply(9)},
        {"{\"cmd\":\"cdrom_command_history_clear\",\"id\":10}", ok_reply(10)},
        // Frame 0 holds the power-on record and the ROM's status query (GetStat: command, answer,
        // register accesses, its acknowledge); the newest of them is the query's last index write.
        {"{\"cmd\":\"cdrom_trace_dump\",\"id\":11,\"count\":1,\"frame_lo\":0,\"frame_hi\":0}",
         id_head(11) + "true,\"total\":12,\"oldest\":0,\"entries\":[{\"seq\":11,\"kind\":\"write\","
                       "\"addr\":\"0x1F801800\"<*>}],\"emitted\":1}\n"},
        {"{\"cmd\":\"dma_state\",\"id\":12}",
         id_head(12) + "true,\"dpcr\":\"0x<x>\",\"dicr\":\"0x<x>\",\"channels\":[{\"ch\":0,<*>},{\"ch\":6,<*>}],"
                       "\"gpu_ot\":{<*>},\"gpu_ot_chcr\":{\"reads_total\":<n>,\"reads_in_walk\":<n>,"
                       "\"cancel_ring_count\":0,\"initiator_pc\":\"0x<x>\"},\"gpu_ot_cancels\":[]}\n"},
        {"{\"cmd\":\"dma_trace_dump\",\"id\":13,\"count\":2}",
         id_head(13) + "true,\"total\":<n>,\"oldest\":0,\"entries\":[{\"seq\":<n>,\"frame\":<n>,\"kind\":<*>,"
                       "\"pc\":\"0x<x>\"},{\"seq\":<n>,\"frame\":<n>,\"kind\":<*>,\"pc\":\"0x<x>\"}],\"emitted\":2}\n"},
        {"{\"cmd\":\"dma_trace_clear\",\"id\":14}", ok_reply(14)},
        {"{\"cmd\":\"dma_trace_dump\",\"id\":15}",
         id_head(15) + "true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
        // "newest" with a count beyond the held records starts at the oldest one; word arrays
        // hold at most 16 words, the last ones oldest first.
        {"{\"cmd\":\"dma_cdrom_history\",\"id\":16,\"newest\":1,\"count\":5}",
         id_head(16) + "true,\"total\":3,\"oldest\":0,\"entries\":[{\"seq\":0,<*>\"moved_words\":1,<*>"
                       "\"first_words\":[\"0xC0DE0000\"],\"last_words\":[\"0xC0DE0000\"]},{\"seq\":1,<*>"
                       "\"first_words\":[\"0xC0DE0100\",<*>,\"0xC0DE010F\"],\"last_words\":[\"0xC0DE0104\",<*>,"
                       "\"0xC0DE0113\"]},{\"seq\":2,<*>}],\"emitted\":3}\n"},
        {"{\"cmd\":\"dma_cdrom_history\",\"id\":17,\"newest\":1,\"count\":1}",
         id_head(17) + "true,\"total\":3,\"oldest\":0,\"entries\":[{\"seq\":2,<*>}],\"emitted\":1}\n"},
        {"{\"cmd\":\"dma_cdrom_history\",\"id\":18,\"frame_lo\":1}",
         id_head(18) + "true,\"total\":3,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"sio_state\",\"id\":19}",
         id_head(19) + "true,\"sio_stat\":\"0x<x>\",\"sio_ctrl\":\"0x<x>\",\"sio_rx\":\"0x<x>\",\"pad_buttons\":"
                       "\"0xFFFF\",\"mc_probes\":0,\"mc_acks\":0,\"mc_cmds\":0,\"mc_reads\":0,\"mc_read_done\":0,"
                       "\"mc_last_caller\":\"0x00000000\",\"mc_aborts\":0,\"mc_abort_state\":0,\"mc_abort_ctrl\":"
                       "\"0x0000\",\"mc_max_state\":0,\"tx_writes\":<n>,\"tx_gated\":0,\"last_ctrl_on_tx\":\"0x<x>\"}\n"},
        // The path keeps its backslashes and quote, escaped; zero bytes print as '?'.
        {"{\"cmd\":\"mc_status\",\"id\":20}",
         id_head(20) + "true,\"slot0\":{\"present\":true,\"dirty\":false,\"path\":\"C:\\\\cards\\\\a\\\"b.mcd\","
                       "\"magic\":\"MC\",\"magic_hex\":\"4D43\"},\"slot1\":{\"present\":true,\"dirty\":false,"
                       "\"path\":\"zero.mcd\",\"magic\":\"??\",\"magic_hex\":\"0000\"}}\n"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":21,\"len\":4}",
         id_head(21) + "true,\"slot\":0,\"offset\":0,\"len\":4,\"hex\":\"4d430000\"}\n"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":22,\"offset\":131072}", error_reply(22, "slot empty or read failed")},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":23,\"offset\":-1}", error_reply(23, "bad offset")},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":24,\"offset\":131070,\"len\":200000}",
         id_head(24) + "true,\"slot\":0,\"offset\":131070,\"len\":2,\"hex\":\"<x>\"}\n"},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":25,\"slot\":2}", error_reply(25, "bad slot")},
        {"{\"cmd\":\"card_buffer_dump\",\"id\":26,\"len\":0}", error_reply(26, "bad len")},
        {"{\"cmd\":\"sio_arm_audit\",\"id\":27}",
         id_head(27) + "true,\"countdown_after_last_card\":<n>,\"by_device\":{\n\"card\":{<*>}\n,\n\"pad\":{"
                       "\"tx_total\":<n>,<*>}\n,\n" + none_sio + "}}\n\n"},
        {"{\"cmd\":\"sio_burst_stats\",\"id\":28}",
         id_head(28) + "true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_clear\":0,"
                       "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}\n\n"},
        {"{\"cmd\":\"pace_state\",\"id\":29}",
         id_head(29) + "true,\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":64,<*>,\"bus_owner\":\"<*>\",<*>,"
                       "\"cross_device_pad_during_card\":0}\n\n"},
        {"{\"cmd\":\"sio_trace\",\"id\":30,\"count\":2}",
         id_head(30) + "true,\"total\":<n>,\"count\":2,\"entries\":[\n{<*>}\n,\n{<*>}\n]}\n\n"},
        // Three records before sequence 3 would reach below 0: the window starts at 0.
        {"{\"cmd\":\"sio_trace_window\",\"id\":31,\"seq\":3,\"before\":8,\"after\":0}",
         id_head(31) + "true,\"total\":<n>,\"oldest\":0,\"seq\":3,\"entries\":[\n" + sio_record(0) + "\n,\n" +
             sio_record(1) + "\n,\n" + sio_record(2) + "\n,\n" + sio_record(3) + "\n],\"emitted\":4}\n\n"},
        {"{\"cmd\":\"sio_trace_window\",\"id\":32}", error_reply(32, "missing seq")},
        {"{\"cmd\":\"chain_trace\",\"id\":33}", id_head(33) + "true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sio_pc_trace\",\"id\":34}", id_head(34) + "true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":35,\"byte_seq\":7}",
         id_head(35) + "true,\"total\":0,\"available\":0,\"byte_seq\":7,\"entries\":[\n],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":36}", error_reply(36, "missing byte_seq")},
        {"{\"cmd\":\"sio_ctrl_reg_trace\",\"id\":37}",
         id_head(37) + "true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {"{\"cmd\":\"sio_ctrl_reg_window\",\"id\":38,\"byte_seq\":0}",
         id_head(38) + "true,\"total\":0,\"available\":0,\"byte_seq\":0,\"entries\":[\n],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"sio_ctrl_reg_clear\",\"id\":39}", ok_reply(39)},
        {"{\"cmd\":\"restore_trace\",\"id\":40}", id_head(40) + "true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":41,\"byte_seq\":5}",
         id_head(41) + "true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":42,\"byte_seq\":-1}", error_reply(42, "missing byte_seq")},
        {"{\"cmd\":\"restore_trace_clear\",\"id\":43}", ok_reply(43)},
        {"{\"cmd\":\"thread_trace\",\"id\":44}",
         id_head(44) + "true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n"},
        {"{\"cmd\":\"thread_trace_clear\",\"id\":45}", ok_reply(45)},
        {"{\"cmd\":\"spu_status\",\"id\":46}", id_head(46) + "true,\"ctrl\":\"0x<x>\",<*>,\"sweep_main\":<n>}\n"},
        {"{\"cmd\":\"spu_voices\",\"id\":47}",
         id_head(47) + "true,<*>\"voices\":[{\"v\":0,<*>},{\"v\":23,\"active\":0,<*>}]}\n"},
        // Reads end at the end of sound RAM; none start beyond it.
        {"{\"cmd\":\"spu_ram\",\"id\":48,\"addr\":524272,\"len\":4096}",
         id_head(48) + "true,\"addr\":\"0x7FFF0\",\"len\":16,\"hex\":\"" + std::string(32, '0') + "\"}\n"},
        {"{\"cmd\":\"spu_ram\",\"id\":49,\"addr\":524288}",
         id_head(49) + "true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}\n"},
        {"{\"cmd\":\"spu_events\",\"id\":50}", id_head(50) + "true,\"total\":0,\"count\":0,\"events\":[]}\n"},
        {"{\"cmd\":\"spu_events_reset\",\"id\":51}", ok_reply(51) + "\n"},
        {"{\"cmd\":\"audio_stats\",\"id\":52}", golden_shape(52, AUDIO_STATS)},
        {"{\"cmd\":\"audio_wav\",\"id\":53,\"path\":\"tap.wav\",\"tap\":1,\"start\":5}",
         err_reply(53, "dump failed (bad tap/path or empty ring)")},
        {"{\"cmd\":\"audio_wav\",\"id\":54}", err_reply(54, "missing path")},
        {"{\"cmd\":\"audio_wav\",\"id\":55,\"path\":\"../tap.wav\"}", err_reply(55, DEBUG_CLIENT_PATH_ERROR)},
        {"{\"cmd\":\"audio_events\",\"id\":56,\"count\":99999}",
         id_head(56) + "true,\"total\":0,\"count\":0,\"events\":[]}\n"},
    };
    // The whole table is one client session. The hook above runs inside it, after the working
    // directory and path base have been set.
    golden_check(rows, options);
    // Leave the directory before the temporary one is removed at the end of the test, as some
    // platforms refuse to delete a directory in use.
    std::filesystem::current_path(old_dir);
    remove_cards();
    // Device state outlives the session, so the DMA side is reset along with the cards.
    dma_context_reset();
    // The audio_wav rows name files but must all fail before creating one, and the cards must not
    // be saved to their paths either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no command wrote a file";
}

// Replies read at one safe point equal the device records read directly at that same point.
TEST(DebugCommandsHardware, StateRepliesAgreeWithTheDeviceRecords) {
    // The hook fills these through references while the session runs and the checks read them
    // afterwards, so they have to outlive debug_session_run.
    uint32_t stat = 0, mask = 0, sr = 0, dpcr = 0, dicr = 0;
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], remainders[3];
    DmaChannel channels[DMA_CHANNELS];
    uint16_t sio_s = 0, sio_c = 0;
    uint64_t tx = 0;
    DebugSessionOptions options;
    options.start_frame = 7;
    options.pause_at_start = true;
    // Runs while the guest is held. If it ran on between these reads and the replies, moving
    // values such as the timer counters would no longer agree.
    options.on_paused = [&] {
        stat = i_stat;
        mask = i_mask;
        sr = g_cpu.cop0[COP0_SR];
        dpcr = dma_dpcr_read();
        dicr = dma_dicr_read();
        // Fills one entry per timer in each array. The toggles are what the reply calls irq_line,
        // and the remainders are its frac.
        timers_state_get(counters, modes, targets, toggles, remainders);
        // A copy rather than a pointer, because the channels can change once the guest is released
        // and the checks come later. sizeof covers the full array, so every channel is taken.
        std::memcpy(channels, dma_channels, sizeof channels);
        sio_s = sio_get_stat();
        sio_c = sio_get_ctrl();
        tx = sio_tx_writes();
    };
    const std::vector<std::string> replies = debug_session_run(
        {"{\"cmd\":\"irq_state\",\"id\":1}", "{\"cmd\":\"timers_state\",\"id\":2}", "{\"cmd\":\"dma_state\",\"id\":3}",
         "{\"cmd\":\"sio_state\",\"id\":4}"},
        options);
    // Stops the test here if a reply is missing; the lines below index the vector without
    // checking.
    ASSERT_EQ(replies.size(), 4u);
    // Guards against an empty success: if the ROM had not started yet, zeros would equal zeros all
    // the way down.
    EXPECT_NE(mask, 0u) << "the demo enables interrupts";
    EXPECT_EQ(reply_value(replies[0], "i_stat"), hex32(stat));
    EXPECT_EQ(reply_value(replies[0], "i_mask"), hex32(mask));
    // Pending is derived, not stored: a source counts only if it is both raised and enabled. With
    // a status of 0x5 and a mask of 0x4 it would be 0x4.
    EXPECT_EQ(reply_value(replies[0], "pending"), hex32(stat & mask));
    EXPECT_EQ(reply_value(replies[0], "cop0_sr"), hex32(sr));
    // Bit 0 of the status register is the current interrupt enable. The mask field starts at bit
    // 8, so IM2 in the next check is bit 8 + 2 = 10.
    EXPECT_EQ(reply_value(replies[0], "IEc"), std::to_string(sr & 1));
    EXPECT_EQ(reply_value(replies[0], "IM2"), std::to_string((sr >> 10) & 1));
    EXPECT_EQ(reply_value(replies[0], "dpcr"), hex32(dpcr));
    EXPECT_EQ(reply_value(replies[0], "dicr"), hex32(dicr));

    // The search position within the reply. Each lookup continues from where the last one ended,
    // which is how the same key is found for channel 0, then 1, then 2. The keys must therefore be
    // asked for in the order they are printed.
    size_t at = 0;
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(reply_value(replies[1], "counter", &at), std::to_string(counters[ch])) << ch;
        EXPECT_EQ(reply_value(replies[1], "mode", &at), hex16(modes[ch])) << ch;
        EXPECT_EQ(reply_value(replies[1], "target", &at), std::to_string(targets[ch])) << ch;
        EXPECT_EQ(reply_value(replies[1], "irq_line", &at), std::to_string(toggles[ch])) << ch;
        EXPECT_EQ(reply_value(replies[1], "frac", &at), std::to_string(remainders[ch])) << ch;
    }
    // Shows that the timers were really running, so the comparisons above were not made on idle
    // counters alone.
    EXPECT_NE(counters[2], 0) << "the demo runs counter 2";

    EXPECT_EQ(reply_value(replies[2], "dpcr"), hex32(dpcr));
    EXPECT_EQ(reply_value(replies[2], "dicr"), hex32(dicr));
    // Back to the start, because the next lookups search a different reply.
    at = 0;
    // Walks the channels in reply order as with the timers: madr, bcr and chcr for one channel
    // before moving to the next.
    for (uint32_t ch = 0; ch < DMA_CHANNELS; ++ch) {
        EXPECT_EQ(reply_value(replies[2], "madr", &at), hex32(channels[ch].madr)) << ch;
        EXPECT_EQ(reply_value(replies[2], "bcr", &at), hex32(channels[ch].bcr)) << ch;
        EXPECT_EQ(reply_value(replies[2], "chcr", &at), hex32(channels[ch].chcr)) << ch;
    }

    EXPECT_EQ(reply_value(replies[3], "sio_stat"), hex16(sio_s));
    EXPECT_EQ(reply_value(replies[3], "sio_ctrl"), hex16(sio_c));
    EXPECT_EQ(reply_value(replies[3], "tx_writes"), std::to_string(tx));
    // As with the mask and counter 2, a count of zero would make the agreement above meaningless.
    EXPECT_GT(tx, 0u) << "the demo reads the pad";
}

// A data ISO whose byte i of sector s is (s * 7 + i * 13) & 0xFF.
uint8_t iso_byte(uint32_t sector, uint32_t i) { return uint8_t(sector * 7 + i * 13); }

// Issues one drive command through the registers, as a guest program would. Index 0 selects the
// bank in which 0x1F801802 takes parameters and 0x1F801801 takes the command. The parameters go
// first because writing the command byte starts it with whatever has been queued.
void cd_command(uint8_t cmd, std::initializer_list<uint8_t> params) {
    cdrom_reg_write(0x1F801800, 0);
    for (uint8_t p : params) cdrom_reg_write(0x1F801802, p);
    cdrom_reg_write(0x1F801801, cmd);
}
// Index 1 turns 0x1F801803 into the interrupt flag register, where writing a 1 clears that flag;
// 0x1F covers all five. The index stays at 1 afterwards, which is harmless because cd_command sets
// it back to 0.
void cd_ack() {
    cdrom_reg_write(0x1F801800, 1);
    cdrom_reg_write(0x1F801803, 0x1F);
}

// The drive reads the ISO (Setloc to LBA 16, ReadN) while the guest runs: the sector dump shows
// the bytes of the last sector read, the history its first bytes.
TEST(DebugCommandsHardware, SectorDumpAfterAReadShowsTheSectorsBytes) {
    ScopedTempDir dir;
    const std::string iso = dir / "data.iso";
    {
        // 64 sectors. Since 7 is odd, s * 7 differs modulo 256 for each of them, so data from the
        // wrong sector cannot pass. Byte 1 of sector 16 is 112 + 13 = 125, or 7d in the dump.
        std::vector<uint8_t> image(64 * 2048);
        for (uint32_t s = 0; s < 64; ++s)
            for (uint32_t i = 0; i < 2048; ++i) image[s * 2048 + i] = iso_byte(s, i);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the drive opens it.
        std::ofstream(iso, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    }
    DebugSessionOptions options;
    // ReadN goes out at frame 14, leaving 26 frames to seek and read. At single speed, 75 sectors
    // a second, that is at most about 32 sectors, so a read starting at LBA 16 stays within the
    // image.
    options.start_frame = 40;
    options.pause_at_start = true;
    options.after_power_on = [&] { cdrom_init(iso.c_str()); };
    // One step a frame: clear the histories, Setloc, acknowledge, ReadN, acknowledge. The gaps
    // give the drive time to answer, and an answer has to be acknowledged before the next one can
    // be delivered.
    options.each_frame = [](uint32_t frame) {
        // After the ROM's boot has looked at the disc (no volume descriptor: it is not started),
        // its commands and sectors out of the histories.
        if (frame == 11) {
            // The check on the command history expects a total of exactly 2, so the ROM's own
            // commands must be gone before Setloc is sent.
            cdrom_command_history_clear();
            cdrom_sector_history_clear();
        }
        // The parameters are minutes, seconds and frames in BCD, so 0x16 means 16. The position is
        // 2 * 75 + 16 = 166 frames, less the 150 of the lead-in offset: LBA 16.
        if (frame == 12) cd_command(0x02, {0x00, 0x02, 0x16});   // Setloc 00:02:16 = LBA 16
        if (frame == 13 || frame == 15) cd_ack();
        if (frame == 14) cd_command(0x06, {});                   // ReadN
    };
    // The dump asks for 2340 bytes, more than a data sector delivers, so the length in the reply
    // shows the cut to 2048.
    const std::vector<std::string> replies = debug_session_run(
        {"{\"cmd\":\"cdrom_sector_dump\",\"id\":1,\"len\":2340}",
         "{\"cmd\":\"cdrom_sector_history\",\"id\":2,\"count\":1}",
         "{\"cmd\":\"cdrom_command_history\",\"id\":3,\"count\":2}", "{\"cmd\":\"cdrom_state\",\"id\":4}"},
        options);
    // Comes before the assertions, which can end the test early, so the image is released before
    // its directory is removed.
    cdrom_shutdown();
    ASSERT_EQ(replies.size(), 4u);
    // Which sector is the latest depends on drive timing, so the expected bytes are computed from
    // the LBA the reply reports instead of a fixed one.
    const int lba = std::stoi(reply_value(replies[0], "lba"));
    // Catches the -1 of a drive that has read nothing before it is converted to an unsigned sector
    // number below.
    ASSERT_GE(lba, 16) << replies[0].substr(0, 300);
    ASSERT_LT(lba, 64);
    std::string want;
    // Two hex digits and the terminator. The digits are lower case here, unlike those in the sound
    // RAM dump.
    char pair[3];
    for (uint32_t i = 0; i < 2048; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", iso_byte(uint32_t(lba), i));
        want += pair;
    }
    EXPECT_EQ(reply_value(replies[0], "len"), "2048");
    EXPECT_EQ(reply_value(replies[0], "hex"), "\"" + want + "\"");
    // The newest history record is a read of the same or a later sector with its first 128 bytes.
    const int history_lba = std::stoi(reply_value(replies[1], "lba"));
    // The history may be ahead of the sector held in the buffer, so its bytes are checked against
    // its own LBA.
    EXPECT_GE(history_lba, lba);
    // A history record keeps only the start of a sector, so only these 128 bytes are compared
    // below.
    EXPECT_EQ(reply_value(replies[1], "bytes_len"), "128");
    std::string first;
    for (uint32_t i = 0; i < 128; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", iso_byte(uint32_t(history_lba), i));
        first += pair;
    }
    EXPECT_EQ(reply_value(replies[1], "hex"), "\"" + first + "\"");
    // Newest first: ReadN, then Setloc with its three parameters.
    EXPECT_TRUE(golden_match("{\"id\":3,\"ok\":true,\"total\":2,\"oldest\":0,\"entries\":[{\"seq\":1,<*>\"kind\":"
                             "\"exec\",\"cmd\":\"0x06\",\"param_count\":0,\"params\":[],<*>},{\"seq\":0,<*>\"cmd\":"
                             "\"0x02\",\"param_count\":3,\"params\":[\"0x00\",\"0x02\",\"0x16\"],<*>}],\"emitted\":2}\n",
                             replies[2]))
        << replies[2];
    // ReadN continues from sector to sector until it is stopped, and nothing here stops it, so the
    // drive still reports reading after the dump.
    EXPECT_EQ(reply_value(replies[3], "has_disc"), "1");
    EXPECT_EQ(reply_value(replies[3], "reading"), "1");
}

}  // namespace

namespace {

// Voice 1 keyed on at power-on with its start at sound RAM 0x1000: the voice reply prints the
// start register as a byte address, the event ring holds the key-on, the RAM dump the bytes.
TEST(DebugCommandsHardware, SpuRepliesShowAVoiceKeyedOn) {
    // The guest is not paused here, so values that move on with time are left open in the
    // patterns.
    DebugSessionOptions options;
    options.start_frame = 3;
    options.after_power_on = [] {
        // Fills one 16-byte block, the unit of SPU sample data, with A0 to AF. The dump below
        // reads back its first four bytes.
        for (uint32_t i = 0; i < 16; ++i) spu_ram()[0x1000 + i] = uint8_t(0xA0 + i);
        // Bit 15 is the SPU enable. The order matters: key-on comes last because a voice takes its
        // start address at that moment, and the address and pitch must already be set.
        spu_reg_write(0x1F801DAA, 0x8000);   // SPU on
        // Voice registers lie 16 bytes apart from 0x1F801C00, so voice 1 starts at 0x1F801C10,
        // with its pitch at +4 and its start address at +6. A pitch of 0x1000 plays at the native
        // 44,100 Hz.
        spu_reg_write(0x1F801C14, 0x1000);   // voice 1 pitch
        // 0x0200 * 8 = 0x1000, the address the bytes were written to and the one the replies must
        // print.
        spu_reg_write(0x1F801C16, 0x0200);   // voice 1 start, in 8-byte units
        // One bit per voice: 0x0002 has only bit 1 set.
        spu_reg_write(0x1F801D88, 0x0002);   // key on voice 1
    };
    const std::vector<std::string> replies = debug_session_run(
        {"{\"cmd\":\"spu_voices\",\"id\":1}", "{\"cmd\":\"spu_events\",\"id\":2,\"count\":4096}",
         "{\"cmd\":\"spu_ram\",\"id\":3,\"addr\":4096,\"len\":4}", "{\"cmd\":\"audio_events\",\"id\":4,\"count\":1}"},
        options);
    // Done before the assertions so that a failed one cannot leave the voice sounding in the next
    // test.
    spu_reset();
    ASSERT_EQ(replies.size(), 4u);
    // The volumes were not set and stay at zero, which shows that a voice counts as active by
    // being keyed on, not by being audible.
    EXPECT_TRUE(golden_match("{\"id\":1,\"ok\":true,\"ctrl\":\"0x8000\",<*>\"voices\":[{\"v\":0,<*>},{\"v\":1,\"active\":1,"
                             "\"vol_l\":\"0x0000\",\"vol_r\":\"0x0000\",\"pitch\":\"0x1000\",\"start\":\"0x01000\",<*>]}\n",
                             replies[0]))
        << replies[0].substr(0, 900);
    // The key-on must be the first event in the ring. Later ones may follow while the session
    // runs, so the end of the list is open.
    EXPECT_TRUE(golden_match("{\"id\":2,\"ok\":true,\"total\":<n>,\"count\":<n>,\"events\":[{\"seq\":0,\"frame\":<n>,"
                             "\"kind\":\"KEYON\",\"v\":1,\"pitch\":\"0x1000\",\"addr\":\"0x01000\",<*>}<*>]}\n",
                             replies[1]))
        << replies[1].substr(0, 400);
    // Nothing rewrites these bytes, so the reply is compared exactly. Address 4096 comes back as
    // five hex digits.
    EXPECT_EQ(replies[2], "{\"id\":3,\"ok\":true,\"addr\":\"0x01000\",\"len\":4,\"hex\":\"A0A1A2A3\"}\n");
    // Only the form is checked: a count of 1 returns one event, and which kind is newest depends
    // on timing.
    EXPECT_TRUE(golden_match("{\"id\":4,\"ok\":true,\"total\":<n>,\"count\":1,\"events\":[{\"seq\":<n>,\"smp\":<n>,"
                             "\"frame\":<n>,\"kind\":\"<*>\",\"a\":\"0x<x>\",\"b\":\"0x<x>\"}]}\n",
                             replies[3]))
        << replies[3];
}

}  // namespace
