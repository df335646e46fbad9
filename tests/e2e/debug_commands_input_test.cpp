// The input, save-state, frame-history and quit debug commands over a real client while the
// demo ROM runs: golden tables of their edge cases, the demo's pad driver reading what was
// injected, and a save then a load restoring RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "debug_rows_testlib.h"
#include "debug_session_testlib.h"
#include "diagnostics/commands/debug_input.h"
#include "diagnostics/frame_history.h"
#include "diagnostics/guest_call_watch.h"
#include "runtime/core/memory_map.h"
#include "runtime/savestate/savestate_service.h"
#include "runtime/savestate/slot_files.h"
#include "runtime/savestate/snapshot_identity.h"

namespace {


// The override members of a pad_status reply, after the two slot objects.
std::string pad_status(int id, int override_word, int frames, int pad_type, int p2, int p2_frames,
                       const std::string& axes = "128,128,128,128", bool axes_valid = false) {
    // Builds the expected text for one reply. The override words print in decimal, so 0x10 appears
    // as 16, and -1 stands for no override. The host members are fixed at their idle values, so
    // this helper fits a reply only while the host layer is off; the row for request 26 spells out
    // its own text for that reason.
    return ok_head(id) + "\"pad\":\"0x<x>\",\"slot0\":{<*>},\"slot1\":{<*>},\"override\":" + std::to_string(override_word) +
           ",\"override_frames\":" + std::to_string(frames) + ",\"override_pad_type\":" + std::to_string(pad_type) +
           ",\"override_p2\":" + std::to_string(p2) + ",\"override_p2_frames\":" + std::to_string(p2_frames) +
           ",\"override_axes\":[" + axes + "],\"override_axes_valid\":" + (axes_valid ? "true" : "false") +
           ",\"host_layer\":false,\"host_buttons\":\"0xFFFF\",\"host_axes\":[128,128,128,128],\"host_lt\":0,"
           "\"host_rt\":0}\n";
}

// The overrides, the call watch and the four snapshot slots live outside the test bodies, so each
// table and each session below starts from here. Without it, a word held by one session would
// still be in force in the next.
void reset_inputs() {
    debug_input_reset();
    guest_call_watch_reset();
    for (int i = 0; i < 4; ++i) frame_snapshot_set(i, 0, false);
}

// set_input and press must refuse a bad pad_type with the same text, so both rows compare against
// this one string.
const char* const PAD_TYPE_ERROR = "pad_type must be -1 (automatic), 0, 1, or 2";

}  // namespace

// Input overrides, routes and turbo with the guest held at one frame: only the commands change
// what is read, so every reply is exact.
TEST(DebugCommandsInput, GoldenOverridesRoutesAndTurbo) {
    reset_inputs();
    GoldenTable table;
    auto add = [&](const std::string& c, const std::string& f, const std::string& e) { table.add(c, f, e); };
    std::vector<GoldenRow>& rows = table.rows;
    // A reference, because the one row pushed by hand further down has to advance the same counter
    // that add uses. The ids in the expected replies are written out, so inserting a row means
    // renumbering the ones after it.
    int& id = table.id;
    add("pad_status", "", pad_status(1, -1, 0, -1, -1, 0));
    // A quoted word is hex text; a bare number arrives as hex text of its value.
    add("set_input", "\"buttons\":\"10\"", ok_line(2));
    // The quoted "10" was read as hex, giving 0x10, which the reply prints as 16. Zero frames with
    // a word set means it is held with no countdown.
    add("pad_status", "", pad_status(3, 0x10, 0, -1, -1, 0));
    // The bare 10 becomes 0xA. Of the axes, lx 300 is clamped to 255, ry 5 is kept, and the two
    // not named stay at the centre value 128, which gives 255,128,128,5.
    add("set_input", "\"buttons\":10,\"lx\":300,\"ry\":5", ok_line(4));
    add("pad_status", "", pad_status(5, 0xA, 0, -1, -1, 0, "255,128,128,5", true));
    add("set_input", "", error_line(6, "missing buttons"));
    // The refusal must leave the state untouched: request 9 still reports 0xA and the old axes,
    // not the word 1 sent here.
    add("set_input", "\"buttons\":\"1\",\"pad_type\":3", error_line(7, PAD_TYPE_ERROR));
    // Port 2 has its own word and frame count, so the port 1 word and axes survive this in the
    // next status.
    add("set_input", "\"buttons\":\"1234\",\"port\":2", ok_line(8));
    add("pad_status", "", pad_status(9, 0xA, 0, -1, 0x1234, 0, "255,128,128,5", true));
    // press: a quoted word is not a number; 0xFFFF and 65535 are all sixteen bits.
    add("press", "\"buttons\":\"FFFF\"", error_line(10, "missing buttons"));
    // With no frames given, a press lasts 2. It replaces the whole port 1 override, so the axes
    // from request 4 go back to centred and invalid, while port 2 keeps 0x1234.
    add("press", "\"buttons\":\"0xFFFF\",\"pad_type\":1", ok_line(11));
    add("pad_status", "", pad_status(12, 0xFFFF, 2, 1, 0x1234, 0));
    add("press", "\"buttons\":65535,\"frames\":7,\"port\":2", ok_line(13));
    add("pad_status", "", pad_status(14, 0xFFFF, 2, 1, 0xFFFF, 7));
    add("press", "\"buttons\":-1", error_line(15, "missing buttons"));
    // -1 is the lowest accepted pad_type, so -2 is the first value below the range, as 3 was the
    // first above it.
    add("press", "\"buttons\":1,\"pad_type\":-2", error_line(16, PAD_TYPE_ERROR));
    // clear_input: port 1 leaves port 2, port 2 touches nothing else, no port clears both.
    add("clear_input", "\"port\":1", ok_line(17));
    // Clearing port 1 also returns its frame count to 0 and its pad type to automatic, while port
    // 2 keeps its word and its 7 frames.
    add("pad_status", "", pad_status(18, -1, 0, -1, 0xFFFF, 7));
    add("set_input", "\"buttons\":\"20\"", ok_line(19));
    add("clear_input", "\"port\":2", ok_line(20));
    add("pad_status", "", pad_status(21, 0x20, 0, -1, -1, 0));
    add("set_input", "\"buttons\":\"30\",\"port\":2", ok_line(22));
    add("clear_input", "", ok_line(23));
    add("pad_status", "", pad_status(24, -1, 0, -1, -1, 0));
    // The host layer.
    add("set_input", "\"layer\":\"host\",\"buttons\":\"FFFE\",\"lx\":10,\"rt\":999", ok_line(25));
    rows.push_back({debug_request("pad_status", 26), ok_head(26) + "<*>\"host_layer\":true,\"host_buttons\":\"0xFFFE\","
                                                          "\"host_axes\":[10,128,128,128],\"host_lt\":0,\"host_rt\":255}\n"});
    // The row above bypassed add, so the counter is moved by hand; otherwise the next request
    // would reuse id 26.
    ++id;
    add("clear_input", "\"port\":0", ok_line(27));
    // Routes.
    add("input_route_start", "", error_line(28, "input route is empty"));
    add("input_route_append", "\"frames\":0,\"buttons\":1", error_line(29, "frames must be positive"));
    add("input_route_append", "\"frames\":2", error_line(30, "buttons must be a 16-bit pad word"));
    // 65536 is one past the largest 16-bit word. A missing word gets the same message, as the row
    // before shows.
    add("input_route_append", "\"frames\":2,\"buttons\":65536", error_line(31, "buttons must be a 16-bit pad word"));
    // The route replies end in two newlines, unlike the plain acknowledgements, and the expected
    // text has to carry both.
    add("input_route_append", "\"frames\":3,\"buttons\":\"0xFFEF\"", ok_head(32) + "\"steps\":1}\n\n");
    add("input_route_append", "\"frames\":1,\"buttons\":65535", ok_head(33) + "\"steps\":2}\n\n");
    // The reply gives the frame the route will really start on: asking for 1 yields 3, while the
    // later request for 900 is kept as asked.
    add("input_route_start", "\"at_frame\":1", ok_head(34) + "\"steps\":2,\"start_frame\":3}\n\n");
    add("input_route_append", "\"frames\":1,\"buttons\":1", error_line(35, "input route is active"));
    // The remaining count belongs to the current step, so it is the 3 frames of step 0 and not the
    // 4 frames of the whole route.
    add("input_route_status", "", ok_head(36) + "\"active\":true,\"steps\":2,\"index\":0,\"remaining\":3}\n\n");
    add("input_route_stop", "", ok_line(37));
    // Stopping keeps the two steps, which is why the next start succeeds without appending again.
    // Clearing drops them and also ends a route that is waiting for its start frame.
    add("input_route_status", "", ok_head(38) + "\"active\":false,\"steps\":2,\"index\":0,\"remaining\":0}\n\n");
    add("input_route_start", "\"at_frame\":900", ok_head(39) + "\"steps\":2,\"start_frame\":900}\n\n");
    add("input_route_clear", "", ok_line(40));
    add("input_route_status", "", ok_head(41) + "\"active\":false,\"steps\":0,\"index\":0,\"remaining\":0}\n\n");
    // Turbo.
    add("turbo", "", error_line(42, "missing enabled"));
    // Any nonzero enabled counts as on, so -1 is reported as 1. The "on" member has no effect,
    // here or in the row that turns turbo off.
    add("turbo", "\"enabled\":-1,\"on\":5", ok_head(43) + "\"enabled\":1}\n");
    add("turbo_state", "", ok_head(44) + "\"enabled\":1}\n");
    add("turbo", "\"enabled\":0,\"on\":1", ok_head(45) + "\"enabled\":0}\n");
    // The removed execution controls.
    add("pause", "",
        error_line(46, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                        "instead of synthesizing a snapshot"));
    add("continue", "", error_line(47, "continue is removed (pause is removed; nothing to resume)"));
    add("step", "",
        error_line(48, "step is removed; query a ring buffer over the window of interest instead of advancing N "
                        "frames synchronously"));
    add("run_to_frame", "",
        error_line(49, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                        "buffer instead"));
    DebugSessionOptions options;
    // The hold keeps press countdowns and the route index still, so a status sent after a press
    // shows its full 2 or 7 frames.
    options.pause_at_start = true;
    golden_check(rows, options);
    reset_inputs();
}

// Save-state requests, the dirty-break latch, the frame history and its RAM windows.
TEST(DebugCommandsInput, GoldenSaveStatesLatchAndFrameHistory) {
    reset_inputs();
    GoldenTable table;
    auto add = [&](const std::string& c, const std::string& f, const std::string& e) { table.add(c, f, e); };
    std::vector<GoldenRow>& rows = table.rows;
    add("savestate", "\"slot\":12,\"op\":\"save\"", error_line(1, "slot 12 out of range (0..11)"));
    // Slot -1 is answered as if no slot had been given, while 12, just past the last slot, gets
    // the range message.
    add("savestate", "\"slot\":-1,\"op\":\"save\"", error_line(2, "missing slot"));
    add("savestate", "\"slot\":1", error_line(3, "missing op"));
    // The op is matched with its case, so "Save" is refused.
    add("savestate", "\"slot\":1,\"op\":\"Save\"", error_line(4, "op must be save|load"));
    add("savestate_status", "", ok_head(5) + "\"generation\":<n>,<*>}\n");
    add("snapshot_status", "",
        ok_head(6) + "\"callback_active\":false,\"host_call_depth\":<n>,\"site\":<n>,\"pc\":\"0x<x>\",\"safe\":<*>}\n");
    add("rewind_status", "", ok_head(7) + "\"enabled\":false,\"open\":false,\"title_blocked\":false,\"snaps\":0}\n\n");
    add("dirty_break_range", "\"hi\":\"80020000\"", error_line(8, "missing lo"));
    add("dirty_break_range", "\"lo\":\"80010000\"", error_line(9, "missing hi"));
    add("dirty_break_range", "\"lo\":\"80020000\",\"hi\":\"80010000\"", error_line(10, "invalid range"));
    // Addresses are accepted with or without the 0x prefix, and the reply prints both in the
    // prefixed form.
    add("dirty_break_range", "\"lo\":\"0x80010000\",\"hi\":\"80020000\"",
        ok_head(11) + "\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}\n");
    // "paused" belongs to the latch, not to the session: it is false although the guest is being
    // held at frame 6.
    add("dirty_break_state", "",
        ok_head(12) + "\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"hits\":0,\"target\":\"0x00000000\","
                   "\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\","
                   "\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}\n");
    add("dirty_break_clear", "", ok_line(13));
    add("dirty_break_state", "", ok_head(14) + "\"active\":false,<*>\"paused\":false}\n");
    // The history holds frames 1..5 at the paused frame 6 (frame 0 was never captured).
    add("history", "", ok_head(15) + "\"count\":<n>,\"oldest\":0,\"newest\":<n>}\n");
    add("get_frame", "", error_line(16, "missing frame"));
    add("get_frame", "\"frame\":99999", error_line(17, "frame not in buffer"));
    // The first register is pinned to zero because MIPS register 0 is hardwired to it; the other
    // values depend on the run and are matched loosely.
    add("get_frame", "\"frame\":4",
        ok_head(18) + "\"frame\":4,\"verify_pass\":-1,\"diff_count\":0,\"cop0_sr\":\"0x<x>\",\"cop0_cause\":\"0x<x>\","
                   "\"cop0_epc\":\"0x<x>\",\"i_stat\":\"0x<x>\",\"i_mask\":\"0x<x>\",\"display\":{<*>},"
                   "\"pad_buttons\":\"0x<x>\",\"sio_stat\":\"0x<x>\",\"sio_ctrl\":\"0x<x>\",\"dispatch_count\":0,"
                   "\"total_dispatches\":<n>,\"last_func\":\"<*>\",\"gpr\":[\"0x00000000\",<*>]}\n");
    add("frame_range", "\"start\":0", error_line(19, "missing start/end"));
    // Both ends are included, so 0 to 200 is 201 frames, one over the limit.
    add("frame_range", "\"start\":0,\"end\":200", error_line(20, "max 200 frames per request"));
    // An end before the start is an empty range, not an error.
    add("frame_range", "\"start\":5,\"end\":4", ok_head(21) + "\"frames\":[]}\n");
    add("frame_range", "\"start\":3,\"end\":4",
        ok_head(22) + "\"frames\":[{\"frame\":3,\"verify\":-1,\"sr\":\"0x<x>\",\"i_stat\":\"0x<x>\",\"pad\":\"0x<x>\"},"
                   "{\"frame\":4,\"verify\":-1,<*>}]}\n");
    add("frame_timeseries", "\"start\":4,\"end\":9000",
        error_line(23, "max 200 frames per request"));
    add("frame_timeseries", "\"start\":4,\"end\":4",
        ok_head(24) + "\"ts\":[{\"f\":4,\"v\":-1,\"sr\":\"0x<x>\",\"ist\":\"0x<x>\",\"imk\":\"0x<x>\",\"pad\":\"0x<x>\","
                   "\"dc\":0}]}\n");
    // Frames outside the buffer become null entries, one for each frame asked, where get_frame
    // answers with an error.
    add("frame_timeseries", "\"start\":9000,\"end\":9001", ok_head(25) + "\"ts\":[null,null]}\n");
    add("first_failure", "", ok_head(26) + "\"frame\":-1,\"message\":\"no failures found\"}\n");
    add("set_snapshot", "\"addr\":\"80000100\"", error_line(27, "invalid slot (0-3)"));
    add("set_snapshot", "\"slot\":4,\"addr\":\"80000100\"", error_line(28, "invalid slot (0-3)"));
    add("set_snapshot", "\"slot\":1", error_line(29, "missing addr"));
    add("set_snapshot", "\"slot\":1,\"addr\":\"80000100\"", ok_head(30) + "\"slot\":1,\"addr\":\"0x80000100\"}\n");
    add("get_snapshots", "",
        ok_head(31) + "\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":false},{\"slot\":1,\"addr\":"
                   "\"0x80000100\",\"active\":true},{\"slot\":2,\"addr\":\"0x00000000\",\"active\":false},{\"slot\":3,"
                   "\"addr\":\"0x00000000\",\"active\":false}]}\n");
    add("read_frame_ram", "\"addr\":\"80000100\"", error_line(32, "missing frame"));
    add("read_frame_ram", "\"frame\":4", error_line(33, "missing addr"));
    add("read_frame_ram", "\"frame\":99999,\"addr\":\"80000100\"", error_line(34, "frame not in buffer"));
    // Frame 4 was captured before slot 1 was set at the held frame, so it has no window at this
    // address even though the slot is now active.
    add("read_frame_ram", "\"frame\":4,\"addr\":\"80000100\"",
        error_line(35, "address not in any snapshot region for this frame"));
    // Zero is a valid address here and must be told apart from a missing one, which gives "missing
    // addr".
    add("set_snapshot", "\"slot\":1,\"addr\":0", ok_head(36) + "\"slot\":1,\"addr\":\"0x00000000\"}\n");
    DebugSessionOptions options;
    // Rows that read frames 3 and 4 depend on this: the guest has to be past them before the
    // commands arrive.
    options.start_frame = 6;
    options.pause_at_start = true;
    golden_check(rows, options);
    reset_inputs();
}

// The demo's pad driver reads port 1 through SIO0 once per frame and keeps the two button bytes
// at K_PAD_BUTTONS: a held word shows there, a press lasts its two controller reads, and a
// route's steps play in order.
TEST(DebugCommandsInput, ThePadDriverReadsWhatWasInjected) {
    reset_inputs();
    constexpr uint32_t K_PAD_BUTTONS = 0x120;
    // The low byte comes first: bytes EF then FF make 0xFFEF. A 0 bit is a pressed button, so that
    // word presses one button and 0xFFFF is an idle pad.
    auto pad_word = [] { return uint16_t(guest_ram[K_PAD_BUTTONS] | guest_ram[K_PAD_BUTTONS + 1] << 8); };
    std::vector<uint16_t> seen;   // the driver's word at every host frame
    DebugSessionOptions options;
    options.start_frame = 4;
    options.frames_after = 4;
    // Captures seen by reference, and the same options serve three sessions, so seen has to be
    // cleared before each new one.
    options.each_frame = [&](uint32_t) { seen.push_back(pad_word()); };
    debug_session_run({debug_request("set_input", 1, "\"buttons\":\"FFEF\"")}, options);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 0xFFEF);
    EXPECT_EQ(debug_input().pad1_buttons, 0xFFEF) << "a held word stays";

    // A press with the default length: two reads, then the override ends by itself.
    reset_inputs();
    seen.clear();
    debug_session_run({debug_request("press", 1, "\"buttons\":\"0xFFBF\"")}, options);
    // An exact count catches a press that ends early as well as one that lingers. The session runs
    // longer than the press, so the idle word can return by the last sample.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), uint16_t(0xFFBF)), 2);
    EXPECT_EQ(seen.back(), 0xFFFF);
    EXPECT_EQ(debug_input().pad1_buttons, -1);

    // A route of three reads of one word and two of another, then the pad's own word again.
    reset_inputs();
    seen.clear();
    // The route needs 3 + 2 = 5 reads, so 4 frames would end the session before the idle word came
    // back.
    options.frames_after = 8;
    debug_session_run({debug_request("input_route_append", 1, "\"frames\":3,\"buttons\":\"0xFFFE\""),
                       debug_request("input_route_append", 2, "\"frames\":2,\"buttons\":\"0xFFFD\""),
                       debug_request("input_route_start", 3)},
                      options);
    // Collapses runs of equal words, so FFFE, FFFE, FFFE, FFFD, FFFD becomes FFFE, FFFD. This
    // checks the order of the steps; their lengths are checked by the counts below.
    std::vector<uint16_t> changes;
    for (uint16_t w : seen)   // 0 before the driver's first read
        if (w != 0 && (changes.empty() || changes.back() != w)) changes.push_back(w);
    EXPECT_EQ(changes, (std::vector<uint16_t>{0xFFFF, 0xFFFE, 0xFFFD, 0xFFFF}));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), uint16_t(0xFFFE)), 3);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), uint16_t(0xFFFD)), 2);
    EXPECT_FALSE(debug_input().route_playing);
    reset_inputs();
}

// A save through the command in one run and a load in a fresh run of the machine: the load
// brings back the byte the first run wrote before saving.
TEST(DebugCommandsInput, ASaveThenALoadRestoresRam) {
    reset_inputs();
    // Holds the slot files, so it has to outlive both sessions: the second one loads what the
    // first one saved.
    ScopedTempDir dir;
    setenv("PSX_HLE_SCHEDULER", "1", 1);   // loads need the HLE thread scheduler
    savestate_service_reset();
    savestate_slots_reset();
    // Keeps whatever the configure call prints out of the test output.
    testing::internal::CaptureStdout();
    savestate_configure(dir.path().string().c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, 0x80010000, "scph1001", 0);
    testing::internal::GetCapturedStdout();
    // The offset in guest_ram of address 0x80100000, which the write below uses: KSEG0 addresses
    // map to physical memory with the top bits dropped.
    constexpr uint32_t MARK = 0x100000;
    DebugSessionOptions options;
    options.start_frame = 4;
    options.frames_after = 6;
    // Stays open across both sessions, because the line that confirms the load is looked for in
    // this text.
    testing::internal::CaptureStderr();
    // The write must come before the save, or the slot would hold the old byte and the final check
    // would prove nothing.
    const std::vector<std::string> saved = debug_session_run(
        {debug_request("write_ram", 1, "\"addr\":\"80100000\",\"val\":\"A5\""), debug_request("savestate", 2, "\"slot\":2,\"op\":\"save\"")},
        options);
    EXPECT_EQ(saved[1], ok_head(2) + "\"op\":\"save\",\"slot\":2}\n");
    ASSERT_EQ(guest_ram[MARK], 0xA5);
    const std::vector<std::string> loaded =
        debug_session_run({debug_request("savestate", 1, "\"slot\":2,\"op\":\"load\"")}, options);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded[0], ok_head(1) + "\"op\":\"load\",\"slot\":2}\n");
    // The reply only echoes the request, so the log line is what shows that the slot was loaded.
    EXPECT_NE(err.find("savestate: LOADED slot 2"), std::string::npos) << err;
    EXPECT_EQ(guest_ram[MARK], 0xA5) << "the fresh run started with 0 there";
    savestate_service_reset();
    savestate_slots_reset();
    unsetenv("PSX_HLE_SCHEDULER");
}
