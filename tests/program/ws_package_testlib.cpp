/*
 * Stages the files and arguments for a run of the demo with its widescreen package, then reads the
 * engine's state and pictures back from that run. Helpers that take a run turn a failed query into
 * -1, an empty string or an empty image. ws_shot_at_game_frame uses game_frame_at to map the
 * demo's counter to a host frame, which ws_shot_at then captures.
 */
#include "ws_package_testlib.h"

#include <cstdio>
#include <random>

namespace fs = std::filesystem;

fs::path ws_demo_game_toml() { return program_path().parent_path() / "demo/game.toml"; }

ProgramOptions ws_options(const std::string& values, const std::string& state_dir) {
    ProgramOptions o;
    o.args = {"--headless", "--game", ws_demo_game_toml().string()};
    // The ROM has to stay first: scene_picture in ws_picture_test.cpp cuts this list to one entry
    // to run without the package.
    o.files = {{program_rom(), "bios/openbios.bin"},
               {demo_package_manifest("demo.widescreen"), demo_package_relative("demo.widescreen")}};
    if (!values.empty()) {
        const fs::path state = fs::path(state_dir) / "state.toml";
        fs::create_directories(state_dir);
        std::FILE* f = std::fopen(state.c_str(), "w");
        if (f) {
            std::fprintf(f,
                         "format_version = 2\n[[package]]\nid = \"demo.widescreen\"\nenabled = true\n"
                         "[[feature]]\npackage_id = \"demo.widescreen\"\nid = \"widescreen\"\nenabled = true\n"
                         "values = { %s }\n",
                         values.c_str());
            std::fclose(f);
        }
        o.files.push_back({state, "mods/state.toml"});
    }
    return o;
}

fs::path ws_scratch(const std::string& stem) {
    return fs::temp_directory_path() / (stem + "_" + std::to_string(std::random_device{}()));
}

int ws_mode_of(ProgramRun& run) {
    const std::string reply = run.command("ws_nw");
    return reply_ok(reply) ? std::stoi(reply_field(reply, "mode")) : -1;
}

std::string ws_squash_of(ProgramRun& run) {
    const std::string reply = run.command("gpu_state");
    const size_t at = reply.find("\"squash\":[");
    if (!reply_ok(reply) || at == std::string::npos) return "";
    int den = 0, num = 0;
    if (std::sscanf(reply.c_str() + at, "\"squash\":[%d,%d]", &den, &num) != 2) return "";
    // The reply gives the denominator first, so [4,3] comes back as "3:4".
    return std::to_string(num) + ":" + std::to_string(den);
}

Image ws_shot_at(ProgramRun& run, int64_t frame, const std::string& name) {
    if (!run.frame_shot(frame, name)) return {};
    return load_png(run.dir() / name);
}

namespace {

// game_frame_at and the set_snapshot call repeat these addresses as text, so all of them have to
// change together.
constexpr uint32_t DEMO_STATUS = 0x800F0000, DEMO_FRAME = 0x800F0004;

// The demo's frame counter as it stood at host frame n (from the frame history's snapshot of
// the status block), -1 when the history does not hold it.
int64_t game_frame_at(ProgramRun& run, int64_t n) {
    const std::string reply =
        run.command("read_frame_ram", "\"frame\":" + std::to_string(n) + ",\"addr\":\"0x800F0004\",\"len\":4");
    const std::string hex = reply_field(reply, "hex");
    if (!reply_ok(reply) || hex.size() != 8) return -1;
    uint32_t v = 0;
    // The bytes arrive in memory order, lowest first, and are folded in from the last: "2c010000"
    // gives 0x12C, which is 300.
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint32_t(std::stoul(hex.substr(size_t(i) * 2, 2), nullptr, 16));
    return v;
}

}  // namespace

Image ws_shot_at_game_frame(ProgramRun& run, uint32_t game_frame, const std::string& name) {
    if (!reply_ok(run.command("set_snapshot", "\"slot\":0,\"addr\":\"0x800F0000\""))) return {};
    // Polls every 3 host frames, at most 600 times, until the count is within 40 of the target:
    // from 260 on for a target of 300.
    for (int i = 0; i < 600; ++i) {
        uint32_t f = 0;
        if (run.read_u32(DEMO_STATUS) == 0x4F4D4544 && run.read_u32(DEMO_FRAME, &f) && f + 40 >= game_frame) break;
        if (!run.wait_frame(run.frame() + 3)) return {};
    }
    // The counter advances once a host frame while the scene runs: aim at the host frame that
    // shows the wanted count, and move on from the count found there if it was off.
    int64_t host = run.frame() - 1;
    for (int tries = 0; tries < 4; ++tries) {
        if (!run.wait_frame(host + 1)) return {};
        const int64_t at = game_frame_at(run, host);
        if (at < 0 || at > int64_t(game_frame)) return {};
        if (at == int64_t(game_frame)) return ws_shot_at(run, host, name);
        // The count found is below the target here, so host only moves forward: 262 found at host
        // 1000 with 300 wanted makes 1038 the next try.
        host += int64_t(game_frame) - at;
    }
    return {};
}
