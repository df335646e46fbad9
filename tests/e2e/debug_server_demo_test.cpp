// The diagnostics on the running demo ROM: the event ring's producers, and the debug command
// server answering a client while the guest runs headless, up to a stop signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/temp_dir.h"
#include "diagnostics/crash_handlers.h"
#include "diagnostics/commands/debug_commands.h"
#include "diagnostics/server/debug_reply.h"
#include "diagnostics/server/debug_server.h"
#include "runtime/trace/devtrace.h"
#include "diagnostics/diag_context.h"
#include "runtime/trace/event_ring.h"
#include "diagnostics/frame_history.h"
#include "diagnostics/json_check_testlib.h"
#include "runtime/trace/latency.h"
#include "platform/socket.h"
#include "rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"

namespace {

TEST(DemoEventRing, TenFramesLeaveVBlankInterruptAndGpuDmaRecords) {
    event_ring_reset();
    rom_demo_power_on(false);
    rom_demo_run(10);
    bool vblank_raise = false, deliver = false, kick2 = false, done2 = false;
    const uint64_t total = event_ring_total();
    ASSERT_GT(total, 0u);
    for (uint64_t seq = total > EVENT_RING_CAPACITY ? total - EVENT_RING_CAPACITY : 0; seq < total; ++seq) {
        EventRingRecord r{};
        ASSERT_TRUE(event_ring_get(seq, &r));
        EXPECT_EQ(r.seq, seq);
        if (r.kind == EVENT_KIND_ISTAT_RAISE && r.detail == 0) vblank_raise = true;
        if (r.kind == EVENT_KIND_IRQ_DELIVER) deliver = true;
        if (r.kind == EVENT_KIND_DMA_KICK && r.detail == 2) kick2 = true;
        if (r.kind == EVENT_KIND_DMA_DONE && r.detail == 2) done2 = true;
    }
    EXPECT_TRUE(vblank_raise);
    EXPECT_TRUE(deliver);
    EXPECT_TRUE(kick2);
    EXPECT_TRUE(done2);
    event_ring_reset();
}

void frame_handler(int32_t id, const char*) {
    const FrameHistoryRecord* r = cur_frame > 0 ? frame_history_get(cur_frame - 1) : nullptr;
    reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"captured\":%s}", id,
                 static_cast<unsigned long long>(cur_frame), r ? "true" : "false");
}
const DebugCommandEntry demo_commands[] = {{"frame", frame_handler}, {nullptr, nullptr}};

int server_port = 0;
std::string client_reply;
std::string measure_replies[2];
std::thread client;

// One request on its own connection; the reply as sent.
std::string ask(const char* request) {
    std::string reply;
    const int fd = socket_connect_loopback(server_port);
    if (fd < 0) return reply;
    socket_send(fd, request, std::strlen(request));
    char buffer[4096];
    for (long n; (n = socket_recv(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, size_t(n));
    socket_close(fd);
    return reply;
}

void demo_frame(uint32_t frame) {
    frame_capture_step();   // what the host frame does
    latency_frame_begin();
    cur_frame += 1;
    if (frame != 3) return;
    // A client on its own thread: asked while the guest runs, answered at a safe point; then
    // the stop signal ends the run.
    client = std::thread([] {
        client_reply = ask("{\"cmd\":\"frame\",\"id\":21}\n");
        measure_replies[0] = ask("{\"cmd\":\"latency\",\"id\":22,\"raw\":1}\n");
        measure_replies[1] = ask("{\"cmd\":\"devtrace_dump\",\"id\":23,\"count\":64}\n");
        std::raise(SIGTERM);
    });
}

TEST(DemoDebugServerDeathTest, AClientIsAnsweredWhileTheDemoRunsAndAStopSignalEndsTheRun) {
    ScopedTempDir dir("debug-server-demo");
    server_port = socket_free_loopback_port();
    ASSERT_GT(server_port, 0);
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir.path());
            install_crash_handlers();
            rom_demo_power_on(false);
            diag_set_cpu_context(&g_cpu);
            bool listening = true;
            debug_server_status(&listening, nullptr, nullptr);
            if (listening) std::exit(3);   // nothing started it
            debug_command_set_test_table(demo_commands);
            devtrace_enable(1);
            debug_server_start(server_port);
            const size_t frames = rom_demo_run(600, demo_frame).size();
            if (client.joinable()) client.join();
            if (frames >= 600) std::exit(5);   // the stop never came
            if (debug_server_stop() != 0) std::exit(6);
            for (const std::string& r : measure_replies)
                if (!json_error(r).empty() || r.find("\"ok\":true") == std::string::npos) std::exit(7);
            if (measure_replies[1].find("\"src\":\"vblank\"") == std::string::npos) std::exit(8);
            std::fprintf(stderr, "reply %s", client_reply.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "reply \\{\"id\":21,\"ok\":true,\"frame\":[0-9]+,\"captured\":true\\}");
}

}  // namespace
