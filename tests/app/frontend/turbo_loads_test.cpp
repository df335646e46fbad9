// Turbo loads through the host frame: a scripted CD drive state decides the turbo frames, the
// audio of turbo frames goes to the sink, the load transitions land in the ring, and the debug
// commands answer from that same state.
#include "app/frontend/turbo_loads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_testlib.h"
#include "app/frontend/frame_present.h"
#include "app/frontend/frontend_debug_video.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_frame.h"
#include "app/startup/startup.h"
#include "diagnostics/commands/debug_cmd_turbo.h"
#include "diagnostics/commands/debug_commands.h"
#include "diagnostics/commands/debug_frontend.h"
#include "diagnostics/server/debug_reply.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/audio_out.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_mix.h"

namespace {

constexpr uint32_t SPU_FRAMES_PER_HOST_FRAME = 100;

std::string command(DebugCommandHandler handler, const std::string& request) {
    reply_begin();
    handler(7, request.c_str());
    reply_end();
    std::string text(reply_data(), reply_length());
    reply_release();
    return text;
}

// A quiet drive, the game running, unpaced windowed frames, the debug commands wired to the front end.
class TurboLoads : public ::testing::Test {
protected:
    uint64_t first_frame = 0;

    void SetUp() override {
        host_frames_power_on_unpaced();
        g_cdrom.reading = 0;
        g_cdrom.xa_stream_active = 0;
        cdrom_bursts_clear();
        cdrom_post_load_boost_reset();
        game_started_set(true);
        DebugFrontendOps ops{};
        frontend_debug_video_ops(&ops);
        debug_frontend_register(ops);
        spu_run_to_now();
        spu_output_reset();
        first_frame = cur_frame + 1;
    }
    void TearDown() override {
        g_cdrom.reading = 0;
        game_started_set(false);
        debug_frontend_reset();
        frontend_frame_reset();
        host_frame_reset();
    }

    // Runs host frames 1..n (numbered from this test's first); the drive reads data on the
    // frames [read_from, read_to]. Each frame brings SPU_FRAMES_PER_HOST_FRAME frames of sound.
    // Returns 'T' for a turbo frame, '.' otherwise, and what each turbo frame did.
    struct Seen {
        std::string turbo, presented, sink_active, discard_mode;
    };
    Seen run(uint32_t n, uint32_t read_from, uint32_t read_to) {
        Seen s;
        for (uint32_t f = 1; f <= n; ++f) {
            g_cdrom.reading = f >= read_from && f <= read_to ? 1 : 0;
            psx_cycle_count += uint64_t(SPU_FRAMES_PER_HOST_FRAME) * SPU_CYCLES_PER_SAMPLE;
            const uint64_t presents = present_count();
            host_vblank_frame();
            s.turbo += turbo_loads_turbo() ? 'T' : '.';
            s.presented += present_count() != presents ? 'P' : '.';
            s.sink_active += turbo_audio_sink_active ? 'S' : '.';
            s.discard_mode += audio_mode == AUDIO_MODE_DISCARD ? 'D' : '.';
        }
        g_cdrom.reading = 0;
        return s;
    }
};

// The ring's records as "frame,read,load,turbo,load_run" lines.
std::vector<std::string> edges() {
    std::vector<std::string> out;
    for (uint64_t n = 0; n < load_transitions_count(); ++n) {
        LoadTransition r{};
        if (!load_transitions_get(n, &r)) continue;
        out.push_back(std::to_string(r.frame) + "," + std::to_string(r.read) + "," + std::to_string(r.load) + "," +
                      std::to_string(r.turbo) + "," + std::to_string(r.load_run));
    }
    return out;
}

std::string at(uint64_t frame, const char* rest) { return std::to_string(frame) + "," + rest; }

TEST_F(TurboLoads, TurboStartsOnTheFourthBusyFrameLastsTheTailAndRecordsEachEdge) {
    EXPECT_EQ(command(cmd_turbo_loads, "{\"n\":1}"),
              "{\"id\":7,\"ok\":true,\"enabled\":1,\"load_active\":0,\"game_started\":1,\"turbo_frames\":0}\n\n");
    frontend_settings.turbo_speed = 2;
    frontend_settings.turbo_tail_frames = 6;
    const Seen s = run(22, 3, 12);
    // Busy frames 3-5 run plainly, 6-12 in turbo, then the six tail frames 13-18.
    EXPECT_EQ(s.turbo, ".....TTTTTTTTTTTTT....");
    EXPECT_EQ(s.presented, "PPPPP.............PPPP") << "turbo frames present only every 30th";
    EXPECT_EQ(s.discard_mode, ".....DDDDDDDDDDDDD....") << "speed 2 discards turbo audio";
    EXPECT_EQ(s.sink_active, std::string(22, '.')) << "the sink is off";
    EXPECT_EQ(turbo_frames, 13u);
    EXPECT_EQ(turbo_discarded_spu_frames, 0u);
    const uint64_t f0 = first_frame - 1;
    EXPECT_EQ(edges(), (std::vector<std::string>{at(f0 + 1, "0,0,0,0"), at(f0 + 3, "1,1,0,1"), at(f0 + 6, "1,1,1,4"),
                                                 at(f0 + 13, "0,0,1,0"), at(f0 + 19, "0,0,0,0")}));

    // The commands read the same state.
    EXPECT_EQ(command(cmd_turbo_loads, "{\"n\":2}"),
              "{\"id\":7,\"ok\":true,\"enabled\":1,\"load_active\":0,\"game_started\":1,\"turbo_frames\":13}\n\n");
    const std::string reply = command(cmd_load_transitions, "{\"count\":2}");
    LoadTransition r3{}, r4{};
    ASSERT_TRUE(load_transitions_get(3, &r3));
    ASSERT_TRUE(load_transitions_get(4, &r4));
    EXPECT_EQ(reply, "{\"id\":7,\"ok\":true,\"total\":5,\"edges\":[\n{\"seq\":3,\"frame\":" + std::to_string(f0 + 13) +
                         ",\"host_ms\":" + std::to_string(r3.host_ms) +
                         ",\"read\":0,\"load\":0,\"turbo\":1,\"load_run\":0}\n,{\"seq\":4,\"frame\":" +
                         std::to_string(f0 + 19) + ",\"host_ms\":" + std::to_string(r4.host_ms) +
                         ",\"read\":0,\"load\":0,\"turbo\":0,\"load_run\":0}\n]}\n\n");
    EXPECT_LE(r3.host_ms, r4.host_ms);
}

struct GateCase {
    const char* what;
    int switch_n;          // the turbo_loads command's "n"
    bool game_started;
    const char* turbo;
    size_t edge_count;
};

// Without the switch, or before the game started, a load runs plainly; its edges are still
// recorded while the drive's state changes.
TEST_F(TurboLoads, OffSwitchOrBootLoadRunsPlainly) {
    const GateCase cases[] = {
        {"switch off", 0, true, "..........", 3},
        {"game not started", 1, false, "..........", 3},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        command(cmd_turbo_loads, "{\"n\":" + std::to_string(c.switch_n) + "}");
        game_started_set(c.game_started);
        frontend_settings.turbo_speed = 2;
        const Seen s = run(10, 2, 7);
        EXPECT_EQ(s.turbo, c.turbo);
        EXPECT_EQ(turbo_frames, 0u);
        EXPECT_EQ(load_transitions_count(), c.edge_count);
        TearDown();
    }
}

// With the sink on, the audio of turbo frames is discarded even at a turbo speed that would
// play it; the sink is active only while it discards, and counts what the pump threw away.
TEST_F(TurboLoads, AudioSinkDiscardsTurboFramesAndCountsWhatItDropped) {
    command(cmd_turbo_loads, "{\"n\":1}");
    EXPECT_EQ(command(cmd_turbo_audio_sink, "{\"n\":1}"),
              "{\"id\":7,\"ok\":true,\"enabled\":1,\"active\":0,\"discarded_spu_frames\":0}\n\n");
    frontend_settings.turbo_speed = 0;   // uncapped: without the sink the sound would play
    frontend_settings.turbo_tail_frames = 2;
    const uint64_t before = discarded_frames;
    const Seen s = run(14, 2, 7);
    EXPECT_EQ(s.turbo, "....TTTTT.....") << "busy 2-7: turbo from 5, two tail frames";
    EXPECT_EQ(s.sink_active, "....SSSSS.....");
    EXPECT_EQ(s.discard_mode, "....DDDDD.....");
    EXPECT_EQ(turbo_discarded_spu_frames, 5u * SPU_FRAMES_PER_HOST_FRAME);
    EXPECT_EQ(discarded_frames - before, turbo_discarded_spu_frames);
    EXPECT_EQ(command(cmd_turbo_audio_sink, ""),
              "{\"id\":7,\"ok\":true,\"enabled\":1,\"active\":0,\"discarded_spu_frames\":500}\n\n");

    // The sink switched off: uncapped turbo plays its sound.
    command(cmd_turbo_audio_sink, "{\"n\":0}");
    const Seen plain = run(14, 2, 7);
    EXPECT_EQ(plain.turbo, "....TTTTT.....");
    EXPECT_EQ(plain.discard_mode, std::string(14, '.'));
    EXPECT_EQ(turbo_discarded_spu_frames, 500u);
}

}  // namespace
