// quit sent to the real executable running the build's own ROM headless as a child process:
// the client receives the ok line, the program leaves through the orderly host shutdown with
// status 0, the memory cards are written and the last-run report names the debug client.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "program_testlib.h"
#include "debug_session_testlib.h"
#include "platform/fs.h"
#include "platform/socket.h"
#include "platform/spawn.h"

namespace fs = std::filesystem;

TEST(DebugQuit, QuitEndsTheProgramThroughTheHostShutdown) {
    ASSERT_TRUE(fs::exists(program())) << "build the program first: " << program();
    ScopedTempDir dir("debug-quit");
    const fs::path cards = dir.path() / "cards";
    const int port = socket_free_loopback_port();
    std::string reply;
    SpawnOptions o;
    o.cwd = dir.path().string();
    o.merge_stderr = true;
    o.timeout_seconds = 120;
    // Once the server listens, the quit request goes out from here while the child keeps running.
    o.stop_when = [&](const std::string& output) {
        if (reply.empty() && output.find("LISTENING") != std::string::npos)
            reply = debug_session_ask(port, "{\"cmd\":\"quit\",\"id\":7}");
        return false;
    };
    const SpawnResult r = platform_spawn({program().string(), "--headless", "--bios", own_rom().string(), "--memcard-dir",
                                          cards.string(), "--debug-port", std::to_string(port)},
                                         o);
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(reply, "{\"id\":7,\"ok\":true}\n");
    for (const char* card : {"card1.mcd", "card2.mcd"}) EXPECT_EQ(fs::file_size(cards / card), 131072u) << card;
    const std::string report = read_all(dir.path() / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"exit_origin\": \"tcp_quit\""), std::string::npos) << report.substr(0, 300);
}
