// Runs of the demo with its widescreen package, shared by the widescreen program tests: the
// package from the program's mods folder, selected in mods/state.toml with the given option
// values (or present and not selected), on the demo's own game.toml.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "program_harness_testlib.h"

std::filesystem::path ws_demo_game_toml();
// values: the feature's option values as TOML inline-table text, empty for no selection at all;
// state_dir: where the selection file is written before it is placed (unused without values).
ProgramOptions ws_options(const std::string& values, const std::string& state_dir);
// A fresh scratch folder name under the temporary directory.
std::filesystem::path ws_scratch(const std::string& stem);
// The engine's mode as the debug server reports it ("ws_nw"), -1 when it does not answer.
int ws_mode_of(ProgramRun& run);
// The view ratio the engine squashes the projection by, "num:den" as gpu_state's widescreen
// object reports it (1:1 unsquashed), empty when it does not answer.
std::string ws_squash_of(ProgramRun& run);
// The picture displayed at host frame n, empty when it could not be taken.
Image ws_shot_at(ProgramRun& run, int64_t frame, const std::string& name);

#define REQUIRE_WS_PACKAGE() REQUIRE_DEMO_PACKAGE("demo.widescreen")
// The picture displayed on the host frame at which the demo's own frame counter (its status
// block) reads game_frame, so that runs whose boot took different times show the same scene;
// empty when that frame has passed or could not be found.
Image ws_shot_at_game_frame(ProgramRun& run, uint32_t game_frame, const std::string& name);
