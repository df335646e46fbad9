// Two processes of this test program run the demo ROM with the same scripted input and send
// each other their per-frame digest records over UDP on 127.0.0.1, as two rollback peers would;
// each compares the other's records with its own and names the first frame that differs.
// The peer is a disabled test that the parent runs in two child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/rom_demo_testlib.h"
#include "platform/socket.h"
#include "platform/spawn.h"
#include "runtime/core/cpu_context.h"
#include "runtime/devices/pad.h"
#include "runtime/savestate/rb_digest.h"

namespace {

constexpr uint32_t MAGIC = 0x52424C50;      // "PLBR"
constexpr uint32_t DONE = 0xFFFFFFFFu;      // frame of the "I have all of yours" datagram
constexpr int EXCHANGE_SECONDS = 60;

struct Datagram {
    uint32_t magic, frame;
    RbFrameDigest digest;
};

struct Peer {
    int fd = -1, peer_port = 0;
    uint32_t frames = 0, flip_frame = 0;
    std::vector<RbFrameDigest> own, theirs;
    std::vector<bool> got;
};
Peer peer;

uint32_t env_u32(const char* name) {
    const char* v = std::getenv(name);
    return v ? uint32_t(std::strtoul(v, nullptr, 10)) : 0;
}

void send(uint32_t frame, const RbFrameDigest& d) {
    const Datagram g{MAGIC, frame, d};
    socket_udp_send_loopback(peer.fd, peer.peer_port, &g, sizeof g);
}

// Each frame: the scripted pad word (one byte changed at the flip frame), then the digests of
// the machine with the frame's input applied, sent to the other process at once.
void frame_hook(uint32_t frame) {
    if (frame > peer.frames) return;
    uint16_t buttons = uint16_t(~(0x10u << (frame / 7 % 12)));
    if (frame == peer.flip_frame) buttons ^= 0x0001;
    pad_set_buttons(0, buttons);
    CpuContext copy = g_cpu;
    copy.pc = 0;
    rb_digest_frame(&copy, &peer.own[frame - 1]);
    send(frame, peer.own[frame - 1]);
}

// Datagrams lost while the other process was still starting are sent again until it has all.
void exchange() {
    bool peer_done = false;
    uint32_t have = 0;
    for (uint32_t f = 0; f < peer.frames; ++f) have += peer.got[f] ? 1 : 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(EXCHANGE_SECONDS);
    while ((have < peer.frames || !peer_done) && std::chrono::steady_clock::now() < until) {
        if (!peer_done)
            for (uint32_t f = 0; f < peer.frames; ++f) send(f + 1, peer.own[f]);
        if (have == peer.frames) send(DONE, RbFrameDigest{});
        Datagram g;
        for (long n; (n = socket_udp_recv(peer.fd, &g, sizeof g, 100)) >= 0;) {
            if (n != long(sizeof g) || g.magic != MAGIC) continue;
            if (g.frame == DONE) {
                peer_done = true;
            } else if (g.frame >= 1 && g.frame <= peer.frames && !peer.got[g.frame - 1]) {
                peer.theirs[g.frame - 1] = g.digest;
                peer.got[g.frame - 1] = true;
                ++have;
            }
        }
    }
    // The other side may still wait for word that this side has everything.
    for (int i = 0; i < 5; ++i) send(DONE, RbFrameDigest{});
    ASSERT_EQ(have, peer.frames) << "records missing from the other process";
}

TEST(RollbackLoopback, DISABLED_Peer) {
    peer.frames = env_u32("LOOPBACK_FRAMES");
    peer.flip_frame = env_u32("LOOPBACK_FLIP_FRAME");
    peer.peer_port = int(env_u32("LOOPBACK_PEER_PORT"));
    ASSERT_GT(peer.frames, 0u);
    int error = 0;
    peer.fd = socket_udp_open_loopback(int(env_u32("LOOPBACK_PORT")), &error);
    ASSERT_GE(peer.fd, 0) << "errno " << error;
    peer.own.assign(peer.frames, RbFrameDigest{});
    peer.theirs.assign(peer.frames, RbFrameDigest{});
    peer.got.assign(peer.frames, false);

    rom_demo_power_on(false);
    rom_demo_run(peer.frames, frame_hook);
    exchange();
    socket_close(peer.fd);

    for (uint32_t f = 0; f < peer.frames; ++f) {
        char parts[128];
        if (rb_digest_frame_diff(peer.own[f], peer.theirs[f], parts)) {
            std::printf("loopback: first difference frame=%u parts=%s\n", f + 1, parts);
            return;
        }
    }
    std::printf("loopback: equal frames=%u\n", peer.frames);
}

// The "loopback: " line of a peer's output, or what it printed when there is none.
std::string result_line(const SpawnResult& r) {
    const size_t at = r.output.find("loopback: ");
    if (at == std::string::npos) return "no result (status " + std::to_string(r.status) + "):\n" + r.output;
    return r.output.substr(at, r.output.find('\n', at) - at);
}

// Two different UDP ports free on 127.0.0.1 a moment ago (both held open while picked).
void free_udp_ports(int ports[2]) {
    int fds[2];
    for (int i = 0; i < 2; ++i) {
        fds[i] = socket_udp_open_loopback(0, nullptr);
        ports[i] = 0;
        socket_local_address(fds[i], nullptr, &ports[i]);
    }
    for (int fd : fds) socket_close(fd);
}

// Runs two peers side by side; flip_frame changes one input byte in the second one only.
std::vector<std::string> run_pair(uint32_t frames, uint32_t flip_frame) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int ports[2];
    free_udp_ports(ports);
    EXPECT_NE(ports[0], 0);
    SpawnResult results[2];
    std::thread runs[2];
    for (int i = 0; i < 2; ++i) {
        SpawnOptions o;
        o.timeout_seconds = 280;
        o.env = {"LOOPBACK_FRAMES=" + std::to_string(frames), "LOOPBACK_PORT=" + std::to_string(ports[i]),
                 "LOOPBACK_PEER_PORT=" + std::to_string(ports[1 - i]),
                 "LOOPBACK_FLIP_FRAME=" + std::to_string(i == 1 ? flip_frame : 0)};
        runs[i] = std::thread([&, i, o] {
            results[i] = platform_spawn(
                {self, "--gtest_filter=RollbackLoopback.DISABLED_Peer", "--gtest_also_run_disabled_tests"}, o);
        });
    }
    std::vector<std::string> lines;
    for (int i = 0; i < 2; ++i) {
        runs[i].join();
        EXPECT_EQ(results[i].status, 0) << results[i].output;
        lines.push_back(result_line(results[i]));
    }
    return lines;
}

TEST(RollbackLoopback, TwoProcessesAgreeOnEveryFrameUntilOneInputByteDiffers) {
    EXPECT_EQ(run_pair(600, 0), (std::vector<std::string>{"loopback: equal frames=600", "loopback: equal frames=600"}));
    // The pad byte changed at host frame 300 reaches the guest when it reads the pad in the next
    // frame; both sides name that frame.
    const std::vector<std::string> flipped = run_pair(600, 300);
    ASSERT_EQ(flipped.size(), 2u);
    EXPECT_EQ(flipped[0].rfind("loopback: first difference frame=301 parts=", 0), 0u) << flipped[0];
    EXPECT_EQ(flipped[0], flipped[1]);
}

}  // namespace
