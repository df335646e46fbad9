// The overlay, native-code, autocompile and event-ring debug commands over a real client while
// the demo ROM runs: golden tables of their edge cases and the modified-page dump's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "debug_rows_testlib.h"
#include "debug_session_testlib.h"
#include "runtime/cdrom/hash.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/trace/client_path.h"

namespace fs = std::filesystem;

namespace {

// Gives the eight digits in upper case without quotes or "0x", because the dump's reply uses the
// same text twice: after "0x" as the checksum and before ".bin" as the file name.
std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}


}  // namespace

// The rows depend on their order: switches are turned on and then off again, and the first thirty
// expected replies carry their id as a literal, so a row put in the middle shifts every id after
// it. Most replies here end in two newlines and the two ring listings in one; the expected text
// keeps that difference.
TEST(DebugCommandsOverlay, GoldenSwitchesAndReports) {
    DiagFolderScope folder;
    // Row 14 expects a count of 1 after blocking one address, so an address left blocked by an
    // earlier test would make it fail.
    native_block_clear();
    GoldenTable table;
    auto add = [&](const std::string& c, const std::string& f, const std::string& e) { table.add(c, f, e); };
    std::vector<GoldenRow>& rows = table.rows;
    // A reference, not a copy: it follows the table's counter as rows are added, so id + 1 below
    // is the id that the next add gives its row.
    int& id = table.id;
    add("overlay_static_entries", "", error_line(1, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)"));
    add("overlay_irq_suppress_on", "", ok_head(2) + "\"irq_suppress\":1}\n\n");
    add("overlay_irq_suppress_off", "", ok_head(3) + "\"irq_suppress\":0,\"was_suppressed\":<n>}\n\n");
    // Setting a rate limit also turns suppression on, and 0 is raised to 1 while 5 is kept. The
    // next row switches suppression off again.
    add("overlay_irq_ratelimit", "\"n\":0", ok_head(4) + "\"irq_suppress\":1,\"ratelimit\":1}\n\n");
    add("overlay_irq_ratelimit", "\"n\":5", ok_head(5) + "\"irq_suppress\":1,\"ratelimit\":5}\n\n");
    add("overlay_irq_suppress_off", "", ok_head(6) + "\"irq_suppress\":0,\"was_suppressed\":<n>}\n\n");
    add("overlay_native_event_granularity", "", error_line(7, "missing mode (conservative|normal)"));
    // Only a missing mode is an error. The comparison is exact, so a capital C falls through to
    // "normal", and so does the trailing space two rows below.
    add("overlay_native_event_granularity", "\"mode\":\"Conservative\"", ok_head(8) + "\"event_granularity\":\"normal\"}\n\n");
    add("overlay_native_event_granularity", "\"mode\":\"conservative\"",
        ok_head(9) + "\"event_granularity\":\"conservative\"}\n\n");
    add("overlay_native_event_granularity", "\"mode\":\"conservative \"", ok_head(10) + "\"event_granularity\":\"normal\"}\n\n");
    add("overlay_diff_on", "", ok_head(11) + "\"diff_mode\":1}\n\n");
    add("overlay_diff_off", "", ok_head(12) + "\"diff_mode\":0}\n\n");
    add("overlay_native_off", "", ok_head(13) + "\"native_exec\":0}\n\n");
    add("overlay_native_block", "\"addr\":\"80012345\"", ok_head(14) + "\"count\":1,\"hits\":<n>,\"blocked\":[\"0x<x>\"]}\n\n");
    // The reply describes the list after the change, so clearing answers with count 0 and an empty
    // array, not with the address that was removed.
    add("overlay_native_block", "\"clear\":1", ok_head(15) + "\"count\":0,\"hits\":<n>,\"blocked\":[]}\n\n");
    add("overlay_cps_probe", "", ok_head(16) + "\"probe_pc\":\"0x<x>\",\"count\":<n>,\"chosen_addr\":\"0x<x>\",\"ci\":<n>,"
                                            "\"chosen_nranges\":<n>,\"cands_in_range\":<n>,\"crc_matched\":<n>,\"outcome\":<n>}\n\n");
    add("overlay_loader_status", "", ok_head(17) + "\"active\":<n>,\"registered\":<n>,<*>\"image_warm_pending\":<n>}\n\n");
    add("overlay_candidates", "", ok_head(18) + "\"candidates\":<*>}\n\n");
    add("overlay_candidates", "\"pc\":\"80100000\",\"lazy\":1", ok_head(19) + "\"candidates\":<*>}\n\n");
    add("overlay_shadow_dump", "", ok_head(20) + "\"shadow\":<*>}\n\n");
    add("overlay_shadow_detail", "", ok_head(21) + "\"detail\":<*>}\n\n");
    add("overlay_native_ring", "", ok_head(22) + "\"ring\":<*>}\n");
    add("event_ring_clear", "", ok_head(23) + "\"cleared\":true}\n\n");
    add("event_ring_tail", "\"n\":10000", ok_head(24) + "\"ring\":<*>}\n");
    add("event_ring_dump", "\"path\":\"ring.json\"", ok_head(25) + "\"file\":\"ring.json\",\"entries\":<n>}\n\n");
    // With no path given the dump picks its own name, overlay_fp.json, inside the diagnostics
    // folder; the file check after the run relies on that name.
    add("overlay_fp_dump", "", ok_head(26) + "\"file\":\"overlay_fp.json\",\"entries\":<n>}\n\n");
    add("overlay_capture_dump", "", ok_head(27) + "\"capture_entries\":<n>}\n\n");
    add("autocompile_status", "", ok_head(28) + "\"autocapture_enabled\":<n>,<*>\"compile\":{<*>}}\n\n");
    add("autocompile_run", "", ok_head(29) + "\"started\":0,\"backend\":\"<*>\"}\n\n");
    add("overlay_rescan", "", "{\"id\":30,\"ok\":true}\n\n");
    // Paths outside the diagnostics folder are refused.
    // They name a place beside it, absolute and relative, under a name of this run's own: a
    // fixed name could be there already, and nothing may be written to it.
    const fs::path outside = folder.dir.path().parent_path() / (folder.dir.path().filename().string() + "-outside");
    // The relative form climbs out of the diagnostics folder with "..", so both strings name the
    // same place.
    const std::string outside_paths[] = {outside.string(), "../" + outside.filename().string()};
    for (const std::string& path : outside_paths) {
        const std::string p = std::string("\"path\":\"") + path + "\"";
        add("event_ring_dump", p, error_line(id + 1, DEBUG_CLIENT_PATH_ERROR));
        add("overlay_fp_dump", p, error_line(id + 1, DEBUG_CLIENT_PATH_ERROR));
        // This command takes a folder under "dir" where the other two take a file under "path",
        // yet the refusal has the same text.
        add("overlay_dump", std::string("\"dir\":\"") + path + "\"", error_line(id + 1, DEBUG_CLIENT_PATH_ERROR));
    }
    DebugSessionOptions options;
    options.pause_at_start = true;
    golden_check(rows, options);
    EXPECT_TRUE(fs::is_regular_file(folder.dir.path() / "ring.json"));
    EXPECT_TRUE(fs::is_regular_file(folder.dir.path() / "overlay_fp.json"));
    for (const auto& e : fs::directory_iterator(folder.dir.path()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
    // A refusal has to come before anything is created, so not even an empty file or folder may be
    // left there.
    EXPECT_FALSE(fs::exists(outside));
    // These settings are globals that outlive the session, so they are put back for the tests that
    // run later in this process.
    conservative_stepping = false;
    overlay_irq_suppress_set(0, 0);
    native_block_clear();
}

// Two runs of modified pages above 1 MiB: each written to a file named after its bytes' CRC,
// the same bytes dumped twice give the same name, and pages below "lo" are left out.
TEST(DebugCommandsOverlay, ModifiedPagesAreDumpedByTheirCrc) {
    DiagFolderScope folder;
    // A starts at page 256 and covers two pages, B is page 320. The gap between them is what makes
    // two regions instead of one.
    constexpr uint32_t A = 0x100000, B = 0x140000;
    auto mark = [] {
        uint8_t* ram = guest_ram_base();
        for (uint32_t i = 0; i < 2 * 4096; ++i) ram[A + i] = uint8_t(i * 7);
        for (uint32_t i = 0; i < 4096; ++i) ram[B + i] = uint8_t(i ^ 0x5A);
        // Writing through the raw pointer marks nothing, so the page bits are set by hand, 32
        // pages to a word: page 256 is bit 0 of word 8 and page 320 bit 0 of word 10. Page 0x20
        // lies at 0x20000, below "lo", and must not show up in the reply.
        for (uint32_t page : {A / 4096, A / 4096 + 1, B / 4096, 0x20u}) dirty_bitmap[page / 32] |= 1u << (page % 32);
    };
    uint32_t crc_a = 0, crc_b = 0;
    std::vector<std::string> replies;
    DebugSessionOptions options;
    options.pause_at_start = true;
    options.on_paused = [&] {
        // The checksums are taken from RAM during the pause, not worked out from the fill pattern,
        // so they describe the bytes the machine holds at that point.
        crc_a = crc32(guest_ram_base() + A, 2 * 4096);
        crc_b = crc32(guest_ram_base() + B, 4096);
    };
    options.hold_polls_for = 0;
    options.after_power_on = mark;
    replies = debug_session_run({debug_request("overlay_dump", 1, "\"lo\":\"0x100000\",\"dir\":\"dumps\""),
                                 debug_request("overlay_dump", 2, "\"lo\":\"0x100000\",\"dir\":\"dumps\"")},
                                options);
    ASSERT_EQ(replies.size(), 2u);
    // The two neighbouring pages at A come back as one region of 8192 bytes with one checksum. The
    // wildcard before the closing bracket leaves room for further regions after B.
    EXPECT_TRUE(golden_match("{\"id\":1,\"ok\":true,\"regions\":[{\"addr\":\"0x00100000\",\"size\":8192,\"crc32\":\"0x" +
                                 hex8(crc_a) + "\",\"file\":\"" + hex8(crc_a) +
                                 ".bin\"},{\"addr\":\"0x00140000\",\"size\":4096,\"crc32\":\"0x" + hex8(crc_b) +
                                 "\",\"file\":\"" + hex8(crc_b) + ".bin\"}<*>]}\n\n",
                             replies[0]))
        << replies[0];
    // The first 7 characters are {"id":1 or {"id":2, the only part in which the two replies may
    // differ.
    EXPECT_EQ(replies[1].substr(7), replies[0].substr(7)) << "the same bytes give the same names";
    std::ifstream in(folder.dir.path() / "dumps" / (hex8(crc_b) + ".bin"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Stops the test on a short or missing file, since the next line indexes into the bytes. Byte
    // 1 of B was filled with 1 ^ 0x5A, which is 0x5B.
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(uint8_t(bytes[1]), uint8_t(1 ^ 0x5A));
}
