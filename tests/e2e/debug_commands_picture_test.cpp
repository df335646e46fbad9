// The screenshot, display-ring and GPU/GTE dump debug commands over a real client while the
// demo ROM runs: pictures decode to the display sampled through the colour profile, a failed
// write leaves the earlier file as it was, client paths stay inside the diagnostics folder, and
// golden tables hold the dumps' edge cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frontend/present_shot.h"
#include "common/stb_image_quiet.h"
#include "common/temp_dir.h"
#include "debug_rows_testlib.h"
#include "debug_session_testlib.h"
#include "runtime/trace/client_path.h"
#include "diagnostics/commands/debug_cmd_screenshot.h"
#include "platform/fs.h"
#include "render/textures/texpack_session.h"
#include "runtime/gpu/color_profile.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_gpu.h"

namespace fs = std::filesystem;

namespace {



// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened reads as an empty string, so a missing file shows up as a failed comparison or
// an empty decode.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decodes a PNG file to RGB; empty when it does not decode.
std::vector<uint8_t> decode_png(const fs::path& path, int* w, int* h) {
    const std::string bytes = read_all(path);
    int n = 0;
    // The last argument asks for three channels whatever the file holds; n receives the file's own
    // channel count and is not used. The decoder owns the returned buffer, so it is copied into
    // the vector before being freed.
    uint8_t* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), w, h, &n, 3);
    if (!pixels) return {};
    std::vector<uint8_t> out(pixels, pixels + size_t(*w) * size_t(*h) * 3);
    stbi_image_free(pixels);
    return out;
}

// Has the signature of fs_atomic_rename so that it can take its place. It touches neither file and
// reports an I/O error, which makes a write fail after its data has been produced but before the
// target is replaced.
int failing_rename(const char*, const char*) {
    errno = EIO;
    return -1;
}

}  // namespace

// The native screenshot decodes to the displayed picture as the colour profile samples it.
TEST(DebugCommandsPicture, ScreenshotDecodesToTheSampledDisplay) {
    DiagFolderScope folder;
    DisplayGeometry g{};
    std::vector<uint8_t> expected;
    DebugSessionOptions options;
    options.start_frame = 5;
    options.pause_at_start = true;
    options.on_paused = [&] {
        // The geometry and the expected pixels are taken while the machine stands at the frame, so
        // they describe the same display as the screenshots. They are captured by reference
        // because the checks run after the session has ended.
        ws_display_metrics(&g);
        expected = screenshot_sample_display(g, std::min(g.width, 640), std::min(g.height, 512));
    };
    const std::vector<std::string> replies =
        debug_session_run({debug_request("screenshot_file", 1, "\"path\":\"shot a.png\""),
                           debug_request("screenshot", 2), debug_request("dump_buffer", 3, "\"y\":16,\"path\":\"band.png\"")},
                          options);
    // The geometry starts zeroed, so a width of 0 here means that the pause callback did not fill
    // it and the comparisons below would say nothing.
    ASSERT_GT(g.width, 0);
    // The reply is compared with the full width and height, which holds because the demo's display
    // fits within the 640 x 512 limit.
    EXPECT_EQ(replies[0], ok_head(1) + "\"path\":\"shot a.png\",\"width\":" + std::to_string(g.width) +
                              ",\"height\":" + std::to_string(g.height) + "}\n");
    // Without a path the command writes under a fixed default name, which the loop below decodes
    // as well.
    EXPECT_TRUE(golden_match(ok_head(2) + "\"path\":\"psx_screenshot.png\",<*>}\n", replies[1])) << replies[1];
    EXPECT_EQ(replies[2], ok_head(3) + "\"path\":\"band.png\",\"y\":16}\n");
    // Both commands must produce the same pixels, not just files of the same size.
    for (const char* name : {"shot a.png", "psx_screenshot.png"}) {
        int w = 0, h = 0;
        EXPECT_EQ(decode_png(folder.dir.path() / name, &w, &h), expected) << name;
        EXPECT_EQ(w, g.width);
        EXPECT_EQ(h, g.height);
    }
    int w = 0, h = 0;
    EXPECT_FALSE(decode_png(folder.dir.path() / "band.png", &w, &h).empty());
    // The band has a fixed size of 512 x 240 that does not follow the display, so only its
    // dimensions are checked, not its pixels.
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 240);
}

// A display of 700 dots by 576 interlaced PAL lines is written as its first 640 x 512 pixels.
TEST(DebugCommandsPicture, OversizedDisplayIsCappedTo640By512) {
    DiagFolderScope folder;
    std::vector<uint8_t> expected;
    DebugSessionOptions options;
    options.start_frame = 5;
    options.pause_at_start = true;
    options.each_frame = [&](uint32_t frame) {
        // The callback runs for every frame, but the registers are changed only at frame 5, where
        // the session pauses. The expected pixels are sampled right after the change, with the new
        // registers in force.
        if (frame != 5) return;
        gpu.hres1 = 3;   // dot clock divisor 4
        gpu.hres2 = 0;
        gpu.h_display_x1 = 0x200;
        // The horizontal range is counted in video clocks: 2792 clocks at 4 a dot are 698 dots,
        // and the display width is 2 more than that.
        gpu.h_display_x2 = 0x200 + 4 * 698;   // 700 dots
        gpu.video_mode = 1;
        gpu.vertical_interlace = 1;
        gpu.v_display_y1 = 20;
        // 308 - 20 gives 288 lines, which interlacing doubles to 576. With 700 dots across, both
        // dimensions pass their limits, so each one's cap is exercised.
        gpu.v_display_y2 = 308;   // 288 lines a field
        gpu.display_depth = 0;
        gpu.display_disabled = 0;
        DisplayGeometry g{};
        ws_display_metrics(&g);
        expected = screenshot_sample_display(g, 640, 512);
    };
    const std::vector<std::string> replies =
        debug_session_run({debug_request("screenshot_file", 1, "\"path\":\"big.png\"")}, options);
    // The reply gives the size of the written picture after the cap, not the size of the display.
    EXPECT_EQ(replies[0], ok_head(1) + "\"path\":\"big.png\",\"width\":640,\"height\":512}\n");
    int w = 0, h = 0;
    EXPECT_EQ(decode_png(folder.dir.path() / "big.png", &w, &h), expected);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 512);
}

// A write that fails at its last step leaves the earlier file byte for byte and no temporary.
TEST(DebugCommandsPicture, AFailedWriteKeepsTheEarlierFile) {
    DiagFolderScope folder;
    const std::string earlier = "an earlier picture";
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the session starts. It is not a picture, so any overwrite would show in the byte
    // comparison.
    for (const char* name : {"shot.png", "ring.bin", "band.png"}) std::ofstream(folder.dir.path() / name) << earlier;
    DebugSessionOptions options;
    options.start_frame = 5;
    options.pause_at_start = true;
    // Kept so that the real function can be put back after the session.
    int (*const system_rename)(const char*, const char*) = fs_atomic_rename;
    fs_atomic_rename = failing_rename;
    const std::vector<std::string> replies =
        debug_session_run({debug_request("screenshot_file", 1, "\"path\":\"shot.png\""),
                           debug_request("dump_buffer", 2, "\"path\":\"band.png\"")},
                          options);
    // The pointer is shared by the whole process, so it is restored before the checks; otherwise
    // file writes in later tests would fail too.
    fs_atomic_rename = system_rename;
    // The client sees the same message as for a file that could not be opened, although here it is
    // the final rename that fails.
    EXPECT_EQ(replies[0], error_line(1, "cannot open file"));
    EXPECT_EQ(replies[1], error_line(2, "cannot open file"));
    for (const char* name : {"shot.png", "band.png"}) EXPECT_EQ(read_all(folder.dir.path() / name), earlier) << name;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder.dir.path())) {
        ++files;
        // Only the file name is searched, because the path of the scratch folder may itself
        // contain "tmp".
        EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << e.path();
    }
    // Exactly the three files written at the start, ring.bin among them; a fourth would be a
    // leftover of the failed writes.
    EXPECT_EQ(files, 3u);
}

// The literal ids follow the order of the rows, so adding one in the middle means renumbering the
// rest. Several rows also lean on what the demo does not do: it leaves the GTE unused and runs on
// the software renderer, so those dumps answer with empty lists or a stated reason.
TEST(DebugCommandsPicture, GoldenRingDumpsAndPathRefusals) {
    DiagFolderScope folder;
    GoldenTable table;
    auto add = [&](const std::string& c, const std::string& f, const std::string& e) { table.add(c, f, e); };
    std::vector<GoldenRow>& rows = table.rows;
    int& id = table.id;
    add("display_ring_stats", "", ok_head(1) + "\"capacity\":64,\"valid\":<n>,\"oldest_frame\":<n>,\"newest_frame\":<n>}\n");
    // Leaving out one member at a time shows that each has its own message; the next row gives the
    // frame and omits the path.
    add("display_ring_get", "\"path\":\"r.png\"", error_line(2, "missing frame"));
    add("display_ring_get", "\"frame\":3", error_line(3, "missing path"));
    add("display_ring_get", "\"frame\":900,\"path\":\"r.png\"", error_line(4, "frame not in display ring"));
    // The session pauses at frame 8 and the ring holds 64 frames, so frame 5 is still there, while
    // frame 900 in the row above never was.
    add("display_ring_get", "\"frame\":5,\"path\":\"r.png\"",
        ok_head(5) + "\"frame\":5,\"path\":\"r.png\",\"width\":<n>,\"height\":<n>,\"depth24\":0}\n");
    // The 524288 words are the whole 1024 x 512 VRAM at two bytes each, which gives the file size
    // of 1 << 20 checked after the run.
    add("display_ring_aux", "\"frame\":5,\"path\":\"r.bin\"", ok_head(6) + "\"frame\":5,\"path\":\"r.bin\",\"vram_words\":524288}\n");
    add("gpu_ring_stats", "", ok_head(7) + "\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}\n");
    add("gpu_frame_dump", "", error_line(8, "missing frame"));
    // With a capacity of 0 the ring holds no frame at all, yet a given frame number is answered
    // with an empty list. Only a missing number is an error.
    add("gpu_frame_dump", "\"frame\":3,\"count\":0", ok_head(9) + "\"frame\":3,\"count\":0,\"max_words\":12,\"entries\":[]}\n");
    add("gpu_opcodes", "", ok_head(10) + "\"opcodes\":{<*>}}\n");
    add("a0_history", "", ok_head(11) + "\"count\":<n>,\"uploads\":[<*>]}\n");
    add("c0_history", "", ok_head(12) + "\"count\":<n>,\"total\":<n>,\"reads\":[<*>]}\n");
    add("capture_quads", "", "{\"id\":13,\"ok\":true}\n");
    add("get_quads", "", ok_head(14) + "\"count\":0,\"quads\":[]}\n");
    add("gte_state", "", ok_head(15) + "\"gte_exec\":0,\"gte_ctrl\":[<*>],\"gte_data\":[<*>]}\n");
    add("gte_ring_dump", "\"render\":2,\"newest\":0", ok_head(16) + "\"total\":0,\"emitted\":0,\"entries\":[]}\n");
    // A negative offset is raised to 0, and the reply shows the value used, not the one sent.
    add("gte_intpl_dump", "\"offset\":-5", ok_head(17) + "\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n");
    add("gte_frame_stats", "\"frames\":9999", ok_head(18) + "\"emitted\":0,\"frames\":[]}\n");
    add("gte_latch_dump", "", ok_head(19) + "\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n");
    add("wide_shot", "", error_line(20, "native-wide not engaged (extra=0; need a wide game frame)"));
    add("wide_full", "", error_line(21, "no wide surface (SW backend? native-wide engaged?)"));
    // The missing argument is reported before the missing feature: only the next row, which
    // supplies a sequence, learns that scale steps are not available.
    add("dynres_check", "", error_line(22, "need seq"));
    add("dynres_check", "\"seq\":\"2,1\"", error_line(23, "runtime scale steps are not available"));
    add("host_osd_shot", "", error_line(24, "need path"));
    add("host_osd_shot", "\"path\":\"osd.png\"", error_line(25, "no host OSD text image"));
    // The reply says only that the shot is staged. The next row confirms it by reading 0 for both
    // the sequence and the written flag.
    add("present_shot", "", ok_head(26) + "\"path\":\"psx_present_shot.png\",\"staged\":true,\"seq\":0}\n");
    add("present_shot_seq", "", ok_head(27) + "\"seq\":0,\"wrote\":0}\n");
    // Without OpenGL dynamic resolution is off: nothing to force, and the read-outs say so.
    add("video_info", "", ok_head(28) + "\"dynamic\":0,\"level\":<n>,\"floor\":0,\"alloc_scale\":0,\"backend\":\"software\","
                          "\"preset\":<n>,<*>,\"gl\":0,<*>\"display_w\":<n>,\"display_h\":<n>,\"hr_scale\":0,<*>}\n");
    add("dynres", "", ok_head(29) + "\"enabled\":0,\"requested\":<n>,\"ceiling\":0,\"floor\":0,\"level\":<n>,<*>}\n");
    add("dynres_force", "", error_line(30, "need scale (0 releases)"));
    // 0 is the value that releases a forced scale, so a negative number is refused with the same
    // text as a missing one. The scale of 2 in the next row passes that check and fails only
    // because dynamic resolution is off.
    add("dynres_force", "\"scale\":-2", error_line(31, "need scale (0 releases)"));
    add("dynres_force", "\"scale\":2", error_line(32, "dynamic resolution is not on"));
    // Paths outside the diagnostics folder are refused by every picture and dump command.
    // They name a place beside it, absolute and relative, under a name of this run's own: a
    // fixed name could be there already, and nothing may be written to it.
    const fs::path outside = folder.dir.path().parent_path() / (folder.dir.path().filename().string() + "-outside");
    const std::string outside_paths[] = {outside.string(), "../" + outside.filename().string()};
    for (const std::string& path : outside_paths) {
        const std::string p = std::string("\"path\":\"") + path + "\"";
        for (const char* cmd : {"screenshot_file", "screenshot", "dump_buffer", "screenshot_hires"})
            add(cmd, p, error_line(id + 1, DEBUG_CLIENT_PATH_ERROR));
        // Frame 5 is known to be in the ring from the rows above, so the path is the only thing
        // left to refuse.
        add("display_ring_get", "\"frame\":5," + p, error_line(id + 1, DEBUG_CLIENT_PATH_ERROR));
        add("display_ring_aux", "\"frame\":5," + p, error_line(id + 1, DEBUG_CLIENT_PATH_ERROR));
        // The path is checked first: host_osd_shot, wide_shot and wide_full have nothing to draw
        // here and would otherwise answer with the errors seen in rows 20, 21 and 25.
        for (const char* cmd : {"host_osd_shot", "present_shot", "wide_shot", "wide_full"})
            add(cmd, p, error_line(id + 1, DEBUG_CLIENT_PATH_ERROR));
    }
    DebugSessionOptions options;
    options.start_frame = 8;
    options.pause_at_start = true;
    golden_check(rows, options);
    // Drops the shot that present_shot staged, so that it does not carry over into a later test.
    present_shot_reset();
    EXPECT_EQ(fs::file_size(folder.dir.path() / "r.bin"), 1u << 20);
    EXPECT_TRUE(fs::is_regular_file(folder.dir.path() / "r.png"));
    EXPECT_FALSE(fs::exists(outside));
}

// The texture-replacement session: refused values, a report of a pack whose root holds a quote,
// and "replacements":1 re-opening the pack with replacements on.
TEST(DebugCommandsPicture, HdTexturesReportsAndReopensThePack) {
    // The quote in the folder name is there on purpose: the reply prints the root as a JSON string
    // and has to escape it.
    ScopedTempDir dir("hd\"pack");
    std::string root_escaped;
    // Builds the root as the reply should print it, with a backslash before each quote or
    // backslash and other characters unchanged, so hd"pack becomes hd\"pack.
    for (char c : dir.path().string()) root_escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    const uint64_t generation_before = texpack_generation;
    uint64_t generation_after = 0;
    DebugSessionOptions options;
    options.pause_at_start = true;
    options.after_power_on = [&] {
        char err[512] = "";
        // Opens the pack with both switches at 0, which the second row reads back as false. A
        // failed ASSERT leaves only this callback, not the test, so the session still runs and the
        // rows fail after it.
        ASSERT_EQ(texpack_open_session(dir.path().c_str(), 0, 0, err, sizeof err), 1) << err;
    };
    options.on_paused = [&] { generation_after = texpack_generation; };
    GoldenTable table;
    // The refused value must change nothing: the next row still reports "dump" as false.
    table.add("hd_textures", "\"dump\":2", error_line(1, "replacements and dump must be 0 or 1"));
    table.add("hd_textures", "",
              ok_head(2) + "\"root\":\"" + root_escaped +
                  "\",\"active\":<*>,\"replacements\":false,\"dump\":false,\"format\":<n>,\"backend\":\"software\","
                  "\"replacement_backend_supported\":false,<*>\"diagnostic\":\"<*>\"}\n");
    // The switch is accepted and reported as on, although the previous row says that the software
    // backend does not support replacements. "dump" was not named and stays false.
    table.add("hd_textures", "\"replacements\":1", ok_head(3) + "\"root\":\"" + root_escaped +
                                                       "\",\"active\":<*>,\"replacements\":true,\"dump\":false,<*>}\n");
    // The reverse case: turning the dump on keeps the replacements that the row before switched
    // on.
    table.add("hd_textures", "\"dump\":1", ok_head(4) + "<*>\"replacements\":true,\"dump\":true,<*>}\n");
    golden_check(table.rows, options);
    EXPECT_GT(generation_after, generation_before) << "the pack was opened again";
    // The session belongs to the process, not to the debug run, so it is closed here while its
    // folder still exists; the scratch folder goes when the test returns.
    texpack_close_session();
}
