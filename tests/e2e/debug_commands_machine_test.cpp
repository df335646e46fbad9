// Debug commands checked against the machine itself: registers and memory read while the demo
// ROM stands at a frame, a byte written that the ROM's own next load picks up, the server's busy
// path through these commands, and launch labels that need escaping.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "debug_session_testlib.h"
#include "diagnostics/commands/debug_cmd_host.h"
#include "diagnostics/server/debug_server.h"
#include "mods/mod_event_counters.h"
#include "mods/mod_plugins.h"
#include "rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/devices/irq.h"
#include "runtime/trace/launch_timing.h"

namespace {

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%08X\"", v);
    return text;
}

std::string hex_bytes(const uint8_t* bytes, size_t n) {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// The "hex" text of a read_ram reply.
std::string hex_of(const std::string& reply) {
    const size_t at = reply.find("\"hex\":\"");
    if (at == std::string::npos) return "<none>";
    const size_t from = at + 7;
    return reply.substr(from, reply.find('"', from) - from);
}

TEST(DebugCommandsMachine, RegistersAndMemoryMatchTheMachineAtTheFrameTheyWereRead) {
    CpuContext seen{};
    uint32_t i_stat_seen = 0, i_mask_seen = 0, guest_i_stat = 0, frame_count_seen = 0;
    uint64_t frame_seen = 0;
    std::vector<uint8_t> ram_seen;
    uint32_t bound_address = 0;
    int bound_port = 0;
    DebugSessionOptions options;
    options.start_frame = 5;
    options.pause_at_start = true;
    options.frames_after = 10;
    options.on_paused = [&] {
        seen = g_cpu;
        i_stat_seen = i_stat;
        i_mask_seen = i_mask;
        frame_seen = cur_frame;
        guest_i_stat = g_cpu.read32(0x1F801070);   // what a guest load of I_STAT reads
        frame_count_seen = rom_demo_word(ROM_FRAME_COUNT);
        ram_seen.assign(guest_ram, guest_ram + guest_ram_size);
        debug_server_local_address(&bound_address, &bound_port);
    };
    const std::vector<std::string> replies = debug_session_run(
        {
            "{\"cmd\":\"get_registers\",\"id\":1}",
            "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"1F801070\",\"len\":4}",
            "{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"80000118\",\"val\":\"1234\"}",
            "{\"cmd\":\"dump_ram\",\"id\":4,\"addr\":\"80000000\",\"len\":9000000}",
        },
        options);
    ASSERT_EQ(replies.size(), 4u);
    // The server these replies came through listens on the loopback interface only.
    EXPECT_EQ(bound_address, 0x7F000001u);
    EXPECT_EQ(bound_port, debug_session_port());

    std::string gpr;
    for (int i = 0; i < 32; ++i) gpr += (i ? "," : "") + hex8(seen.gpr[i]);
    EXPECT_EQ(replies[0], "{\"id\":1,\"ok\":true,\"frame\":" + std::to_string(frame_seen) + ",\"gpr\":[" + gpr +
                              "],\"hi\":" + hex8(seen.hi) + ",\"lo\":" + hex8(seen.lo) +
                              ",\"cop0_sr\":" + hex8(seen.cop0[COP0_SR]) + ",\"cop0_cause\":" +
                              hex8(seen.cop0[COP0_CAUSE]) + ",\"cop0_epc\":" + hex8(seen.cop0[COP0_EPC]) +
                              ",\"i_stat\":" + hex8(i_stat_seen) + ",\"i_mask\":" + hex8(i_mask_seen) +
                              ",\"pc\":" + hex8(seen.pc) + "}\n");

    // I_STAT read byte by byte through the bus equals the guest's own word load.
    const uint8_t le[4] = {uint8_t(guest_i_stat), uint8_t(guest_i_stat >> 8), uint8_t(guest_i_stat >> 16),
                           uint8_t(guest_i_stat >> 24)};
    EXPECT_NE(guest_i_stat, 0u);   // the frame's VBlank is pending there
    EXPECT_EQ(hex_of(replies[1]), hex_bytes(le, 4));

    // "1234" is hexadecimal: its low byte 0x34 replaced the frame counter's low byte, and the ROM's
    // next loads counted on from there.
    EXPECT_EQ(replies[2], "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(frame_count_seen, 0x34u);
    const uint32_t after = rom_demo_word(ROM_FRAME_COUNT);
    EXPECT_GT(after, 0x34u);
    EXPECT_LE(after, 0x34u + 12);

    // A length above the RAM size reads exactly the RAM, byte for byte.
    EXPECT_NE(replies[3].find("\"len\":2097152,"), std::string::npos) << replies[3].substr(0, 120);
    EXPECT_EQ(hex_of(replies[3]), hex_bytes(ram_seen.data(), ram_seen.size()));
}

TEST(DebugCommandsMachine, ARequestThatTimedOutRunsOnceAndTheNextClientGetsItsOwnReply) {
    DebugServerTiming quick = debug_server_timing_default();
    quick.wait_ms = 20;
    quick.waits = 3;
    debug_server_set_timing(quick);
    DebugSessionOptions options;
    options.hold_polls_for = 1;   // no poll until the first client has its answer
    const std::vector<std::string> replies = debug_session_run(
        {
            "{\"cmd\":\"write_ram\",\"id\":1,\"addr\":\"1F8003F8\",\"val\":\"5A\"}",
            "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"1F8003F8\"}",
            "{\"cmd\":\"frame\",\"id\":3}",
        },
        options);
    debug_server_set_timing(debug_server_timing_default());
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    // The timed-out write ran before the next request was taken; its reply went nowhere.
    EXPECT_EQ(replies[1], "{\"id\":2,\"ok\":true,\"addr\":\"0x1F8003F8\",\"len\":1,\"hex\":\"5a\"}\n");
    EXPECT_TRUE(golden_match("{\"id\":3,\"ok\":true,\"frame\":<n>}\n", replies[2])) << replies[2];
}

TEST(DebugCommandsMachine, LaunchLabelsAreEscapedAndCutWithoutSplittingAnEscape) {
    launch_timing_reset();
    {
        PerfScope scope(LAUNCH_PREPARE_RESOURCES);
        std::snprintf(scope.sample.package_label, sizeof scope.sample.package_label, "%s", "pk\"g\\x\x01y");
        std::snprintf(scope.sample.feature_label, sizeof scope.sample.feature_label, "%s", "wide");
        scope.mark_ok();
    }
    const std::vector<std::string> replies = debug_session_run({"{\"cmd\":\"host_launch_timings\",\"id\":5}"});
    launch_timing_reset();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(golden_match(
        "{\"id\":5,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,\"total\":1,"
        "\"overwritten\":0,\"entries\":[{\"seq\":<n>,\"scope_id\":<n>,\"parent_id\":0,\"stage\":\"prepare_resources\","
        "\"start_us\":<n>,\"duration_us\":<n>,\"ok\":1,\"package\":\"pk\\\"g\\\\x\\u0001y\",\"feature\":\"wide\","
        "\"labels_truncated\":0}]}\n",
        replies[0]))
        << replies[0];

    // The cut at 384 characters never leaves half an escape.
    struct Case {
        std::string text;
        size_t expect_length;
    };
    const Case cases[] = {
        {std::string(200, '\x01'), 384},          // 64 escapes of 6
        {"a" + std::string(200, '\x01'), 379},    // a 64th escape would pass 384
        {std::string(300, '"'), 384},             // 192 escapes of 2
        {"a" + std::string(300, '\\'), 383},
        {std::string(500, 'z'), 384},
    };
    for (const Case& c : cases) {
        const std::string out = escape_label(c.text.c_str(), 384);
        EXPECT_EQ(out.size(), c.expect_length) << c.text.substr(0, 4);
        // Every backslash still starts a whole escape.
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] != '\\') continue;
            ASSERT_LT(i + 1, out.size());
            if (out[i + 1] == 'u') {
                EXPECT_LE(i + 6, out.size());
                i += 5;
            } else {
                ++i;
            }
        }
    }
}

// Counter names lose control characters, quotes and backslashes and are cut at 94 characters.
TEST(DebugCommandsMachine, ModCountersPrintPlainNamesInTheOrderFirstCounted) {
    // The counters keep the name pointers, so the long name lives as long as the process.
    static const std::string long_name(100, 'n');
    mod_event_counters_reset();
    mod_frame_count = 0;
    mod_event_counter_add("resident.prepared", 2);
    mod_event_counter_add("we\"ird\\na\x01me", 1);
    mod_event_counter_add(long_name.c_str(), 4);
    mod_event_counter_add("resident.prepared", 1);
    const std::vector<std::string> replies = debug_session_run({"{\"cmd\":\"mod_counters\",\"id\":9}"});
    mod_event_counters_reset();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(golden_match("{\"id\":9,\"ok\":true,\"frame\":<n>,\"counters\":[{\"name\":\"resident.prepared\","
                             "\"count\":3,\"last_frame\":0},{\"name\":\"weirdname\",\"count\":1,\"last_frame\":0},"
                             "{\"name\":\"" + std::string(94, 'n') + "\",\"count\":4,\"last_frame\":0}],\"overflow\":0}\n",
                             replies[0]))
        << replies[0];
}

}  // namespace
