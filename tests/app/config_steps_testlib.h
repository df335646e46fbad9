// Helpers for the tests of the configuration steps of start-up: a game.toml fixture, a start-up
// context with fresh process state, captured output and the record of seam calls.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup/startup.h"
#include "app_testlib.h"

// A valid game.toml: [game] with name, id and the executable's layout given, a [recompiler]
// block, then extra_game inside [game] and rest after it.
std::string game_toml(const std::string& extra_game = "", const std::string& rest = "");

// Fresh process state (main_static_init) and a context whose base directory is base.
struct StepContext {
    explicit StepContext(const std::filesystem::path& base, std::vector<std::string> args = {"tanvelisk-game"});
    Args args;
    StartupContext ctx;
};

// stdout and stderr of one call.
struct Output {
    std::string out, err;
};
void capture_begin();
void capture_end(std::string& out, std::string& err);
template <typename F>
Output capture(F&& f) {
    Output o;
    capture_begin();
    f();
    capture_end(o.out, o.err);
    return o;
}

// Records the names of the seams called while it lives.
struct SeamRecord {
    SeamRecord();
    ~SeamRecord();
    std::vector<std::string> names;
    // True when the names of want appear in this order (others may lie between them).
    bool in_order(const std::vector<std::string>& want) const;
};
