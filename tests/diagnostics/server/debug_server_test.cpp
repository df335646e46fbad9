// The debug command server against real client sockets on a free loopback port.
#include "diagnostics/server/debug_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "diagnostics/commands/debug_commands.h"
#include "diagnostics/server/debug_reply.h"
#include "runtime/trace/dispatch_miss.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/host_frame.h"

namespace {


void send_text(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const long n = socket_send(fd, text.data() + sent, text.size() - sent);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

std::string read_to_end(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const long n = socket_recv(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// One connection: sends the bytes and reads the reply until the server closes.
std::string ask(int port, const std::string& bytes) {
    const int fd = socket_connect_loopback(port);
    if (fd < 0) return "<no connection>";
    send_text(fd, bytes);
    std::string reply = read_to_end(fd);
    socket_close(fd);
    return reply;
}

// Test handlers: each reply names what it saw.
std::atomic<int> frame_runs{0};
std::atomic<int> note_runs{0};
void frame_handler(int32_t id, const char*) {
    frame_runs += 1;
    reply_printf("{\"id\":%d,\"ok\":true,\"frame\":1}", id);
}
void echo_handler(int32_t id, const char* request) {
    reply_printf("{\"id\":%d,\"ok\":true,\"len\":%zu,\"last\":%d}", id, std::strlen(request),
                 int(request[0] ? request[std::strlen(request) - 1] : 0));
}
void note_handler(int32_t id, const char*) {
    note_runs += 1;
    reply_printf("{\"id\":%d,\"ok\":true,\"noted\":true}", id);
}
void long_line_handler(int32_t id, const char*) {
    const std::string text(70000, 'z');
    reply_printf("{\"id\":%d,\"ok\":true,\"text\":\"%s\"}", id, text.c_str());
}
std::atomic<int> huge_runs{0};
void huge_reply_handler(int32_t, const char*) {
    huge_runs += 1;
    const std::string mib(1u << 20, 'h');
    for (int i = 0; i < 70; ++i) reply_append(mib.c_str());
}
void ten_mib_handler(int32_t, const char*) {
    const std::string mib(1u << 20, 't');
    for (int i = 0; i < 10; ++i) reply_append(mib.c_str());
}

const DebugCommandEntry test_commands[] = {
    {"frame", frame_handler},       {"echo", echo_handler},           {"write_note", note_handler},
    {"long_line", long_line_handler}, {"huge", huge_reply_handler},   {"ten_mib", ten_mib_handler},
    {"not_built", nullptr},   // a command the table names without a handler
    {nullptr, nullptr},
};

// The emulation thread: polls at its safe points while running.
struct EmulationThread {
    std::atomic<bool> polling{true};
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        while (!stop.load()) {
            if (polling.load()) debug_command_poll();
            host_sleep_ms(1);
        }
    }};
    ~EmulationThread() {
        stop = true;
        thread.join();
    }
};

struct DebugServerTest : ::testing::Test {
    int port = 0;
    void SetUp() override {
        debug_command_set_test_table(test_commands);
        frame_runs = 0;
        note_runs = 0;
        port = socket_free_loopback_port();
        ASSERT_GT(port, 0);
        ::testing::internal::CaptureStdout();
        debug_server_start(port);
        listening_line = ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        EXPECT_EQ(debug_server_stop(), 0);
        debug_server_set_timing(debug_server_timing_default());
        debug_command_set_test_table(nullptr);
    }
    std::string listening_line;
};

TEST_F(DebugServerTest, ListensOnLoopbackOnlyAndAnswersPingFromTheIoThread) {
    EXPECT_NE(listening_line.find("tanvelisk: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n"),
              std::string::npos)
        << listening_line;
    uint32_t address = 0;
    int bound = 0;
    ASSERT_TRUE(debug_server_local_address(&address, &bound));
    EXPECT_EQ(address, 0x7F000001u);
    EXPECT_EQ(bound, port);
    bool listening = false;
    int status_port = 0, error = -1;
    debug_server_status(&listening, &status_port, &error);
    EXPECT_TRUE(listening);
    EXPECT_EQ(status_port, port);
    EXPECT_EQ(error, 0);

    // Nothing polls: the I/O thread answers alone, id always 0.
    const std::string pong = ask(port, "{\"cmd\":\"ping\",\"id\":7}\n");
    EXPECT_EQ(pong, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    EXPECT_EQ(pong.size(), 48u);
}

TEST_F(DebugServerTest, RequestsRunOnThePollingThreadWithTheirIdAndName) {
    EmulationThread emu;
    struct Case {
        const char* request;
        std::string expect;
    };
    // The table's ping reports the host frame and the dispatch and segment misses.
    const std::string table_ping = "{\"id\":0,\"ok\":true,\"frame\":" + std::to_string(cur_frame) +
                                   ",\"dispatch_miss_total\":" + std::to_string(dispatch_miss_total()) +
                                   ",\"dispatch_miss_unique\":" + std::to_string(dispatch_miss_distinct()) +
                                   ",\"segment_miss_total\":" + std::to_string(segment_miss_total()) + "}\n";
    const Case cases[] = {
        {"frame\n", "{\"id\":0,\"ok\":true,\"frame\":1}\n"},
        {"frame   \n", "{\"id\":0,\"ok\":true,\"frame\":1}\n"},
        {"frame\r\n", "{\"id\":0,\"ok\":true,\"frame\":1}\n"},
        {"frame \r\nignored after the line feed", "{\"id\":0,\"ok\":true,\"frame\":1}\n"},
        {"{\"cmd\":\"frame\",\"id\":3}\n", "{\"id\":3,\"ok\":true,\"frame\":1}\n"},
        {"{\"cmd\":\"nope\",\"id\":\"12\"}\n", "{\"id\":12,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"not_built\",\"id\":4}\n", "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"frame\",\"id\":0x10}\n", "{\"id\":16,\"ok\":true,\"frame\":1}\n"},
        {"{\"cmd\":\"frame\",\"id\":010}\n", "{\"id\":8,\"ok\":true,\"frame\":1}\n"},
        {"{\"cmd\":\"frame\",\"id\":\"abc\"}\n", "{\"id\":0,\"ok\":true,\"frame\":1}\n"},
        // "ping" as a field value does not make a request a ping.
        {"{\"cmd\":\"write_note\",\"note\":\"ping\",\"id\":5}\n", "{\"id\":5,\"ok\":true,\"noted\":true}\n"},
        // A bare ping line reaches the table's ping handler.
        {"ping\n", table_ping},
        {"\n", ""},   // an empty request runs nothing and gets an empty reply
    };
    for (const Case& c : cases) EXPECT_EQ(ask(port, c.request), c.expect) << c.request;
    EXPECT_EQ(frame_runs.load(), 8);
    EXPECT_EQ(note_runs.load(), 1);
}

TEST_F(DebugServerTest, FramingTakes8191BytesAndIgnoresAPeerThatClosesEarly) {
    EmulationThread emu;
    // 8,191 bytes and no line feed: the request, with the connection still open.
    std::string head = "{\"cmd\":\"echo\",\"id\":9,\"pad\":\"";
    std::string request = head + std::string(8191 - head.size(), 'p');
    const int fd = socket_connect_loopback(port);
    ASSERT_GE(fd, 0);
    send_text(fd, request + "Z");   // the 8,192nd byte is never read
    EXPECT_EQ(read_to_end(fd), "{\"id\":9,\"ok\":true,\"len\":8191,\"last\":112}\n");
    socket_close(fd);

    // A peer that closes before its line feed: nothing runs, nothing is sent.
    const int early = socket_connect_loopback(port);
    ASSERT_GE(early, 0);
    send_text(early, "{\"cmd\":\"frame\",\"id\":1}");
    socket_close(early);
    EXPECT_EQ(ask(port, "{\"cmd\":\"write_note\",\"id\":2}\n"), "{\"id\":2,\"ok\":true,\"noted\":true}\n");
    EXPECT_EQ(frame_runs.load(), 0);
}

TEST_F(DebugServerTest, LongRepliesArriveWholeUpTo64MiB) {
    EmulationThread emu;
    const std::string line = ask(port, "{\"cmd\":\"long_line\",\"id\":1}\n");
    EXPECT_EQ(line.size(), std::string("{\"id\":1,\"ok\":true,\"text\":\"\"}\n").size() + 70000);
    EXPECT_EQ(line.back(), '\n');

    const std::string huge = ask(port, "huge\n");
    EXPECT_EQ(huge.size(), 63u * ((1u << 20) + 1));   // ends at the last line that fitted
}

TEST_F(DebugServerTest, ABusyEmulationGetsTheBusyLineAndTheStaleReplyNeverReachesAnotherClient) {
    debug_server_set_timing(DebugServerTiming{20, 3, 2000, 15000});
    EmulationThread emu;
    emu.polling = false;
    const std::string busy = ask(port, "{\"cmd\":\"frame\",\"id\":1}\n");
    EXPECT_EQ(busy, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    EXPECT_EQ(busy.size(), 40u);
    EXPECT_EQ(frame_runs.load(), 0);

    // Still frozen: a new request is not posted over the stale one.
    EXPECT_EQ(ask(port, "{\"cmd\":\"write_note\",\"id\":2}\n"), busy);
    debug_server_set_timing(debug_server_timing_default());
    emu.polling = true;
    // The stale request runs once; the next client gets its own reply.
    EXPECT_EQ(ask(port, "{\"cmd\":\"write_note\",\"id\":3}\n"), "{\"id\":3,\"ok\":true,\"noted\":true}\n");
    EXPECT_EQ(frame_runs.load(), 1);
    EXPECT_EQ(note_runs.load(), 1);
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\",\"id\":4}\n"), "{\"id\":4,\"ok\":true,\"frame\":1}\n");
}

TEST_F(DebugServerTest, ASlowOrVanishedClientBlocksNoPollAndEndsNothing) {
    debug_server_set_timing(DebugServerTiming{1000, 30, 2000, 3000});
    {
        // This thread is the emulation thread here: it runs the request, then keeps polling
        // while the I/O thread is stuck sending to a client that never reads.
        const int idle = socket_connect_loopback(port);   // asks for 63 MiB and never reads
        ASSERT_GE(idle, 0);
        const int runs = huge_runs.load();
        send_text(idle, "huge\n");
        const uint64_t start = platform_tick_ms();
        while (huge_runs.load() == runs && platform_tick_ms() - start < 2000) {
            debug_command_poll();
            host_sleep_ms(1);
        }
        ASSERT_EQ(huge_runs.load(), runs + 1);
        host_sleep_ms(50);   // the I/O thread is now in its send
        const unsigned long long sends_before = debug_send_ms_total();
        const uint64_t t0 = platform_tick_ms();
        for (int i = 0; i < 100; ++i) debug_command_poll();
        EXPECT_LT(platform_tick_ms() - t0, 1000u);   // the send (up to 3 s) holds no lock the poll needs
        EXPECT_EQ(debug_send_ms_total(), sends_before) << "the send was not in progress";
        socket_close(idle);
    }
    EmulationThread emu;
    // A client that closes right after its request: the failed send raises no SIGPIPE.
    const int gone = socket_connect_loopback(port);
    ASSERT_GE(gone, 0);
    send_text(gone, "ten_mib\n");
    socket_close(gone);
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\",\"id\":6}\n"), "{\"id\":6,\"ok\":true,\"frame\":1}\n");
}

TEST(DebugServer, AFailedBindLeavesItOffWithTheError) {
    int error = 0;
    const int holder = socket_tcp_open(&error);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(socket_bind_loopback(holder, 0, &error));
    ASSERT_TRUE(socket_listen(holder, 1, &error));
    int port = 0;
    socket_local_address(holder, nullptr, &port);

    ::testing::internal::CaptureStdout();
    debug_server_start(port);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tanvelisk: debug server bind(" + std::to_string(port) + ") FAILED\n"), std::string::npos)
        << out;
    bool listening = true;
    int status_port = 0, last_error = 0;
    debug_server_status(&listening, &status_port, &last_error);
    EXPECT_FALSE(listening);
    EXPECT_EQ(status_port, port);
    EXPECT_EQ(last_error, EADDRINUSE);
    EXPECT_EQ(debug_server_stop(), 0);
    socket_close(holder);

    // A port beyond 65535 would wrap onto another port: refused the same way.
    ::testing::internal::CaptureStdout();
    debug_server_start(70000);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("bind(70000) FAILED"), std::string::npos);
    debug_server_status(&listening, nullptr, &last_error);
    EXPECT_FALSE(listening);
    EXPECT_EQ(last_error, EINVAL);
}

}  // namespace
