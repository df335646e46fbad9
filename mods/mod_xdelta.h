// What a derived disc is built from: the stock disc's data file (for a cue sheet, the file its
// first usable FILE line names), a run of the trusted xdelta3 decoder as a child process, and a
// size check of the decoder's output. Failures leave their text in the mod runtime's last_error.
#pragma once
#include <filesystem>
#include <string>

#include "mods/mod_resolution.h"

// The stock disc's data file: the runtime's stock_disc_path itself unless its extension is
// ".cue" (any case); for a sheet, the file its first usable FILE line names, in the sheet's
// folder. An empty path on failure ("cannot open disc CUE: " or "disc CUE has no source file: ").
void disc_cue_open(std::filesystem::path& out);

// Runs decoder -f -n -d -s <source> <patch> <output> (source, patch and output made absolute, so
// no name can read as an option) with our stdio, environment and folder, and waits at most
// timeout_seconds. True when it exited with code 0; otherwise last_error says why: "cannot start
// trusted xdelta3 decoder (system error N)", "trusted xdelta3 decoder failed with exit code N",
// "trusted xdelta3 decoder was killed by signal N" or "trusted xdelta3 decoder timed out after N s"
// (the child is killed and reaped first).
bool xdelta3_run(const std::filesystem::path& decoder, const std::filesystem::path& source,
                 const std::filesystem::path& patch, const std::filesystem::path& output, int timeout_seconds = 600);

// The path is an existing regular file of exactly the entry's output size.
bool derived_disc_output_ok(const std::filesystem::path& path, const TanveliskV4::ModPlanDerivedDisc& entry);

// One argument quoted for a command line that the usual Windows splitting reads back unchanged:
// as it is unless it holds a space, tab, line feed, vertical tab or double quote; else in double
// quotes with the backslashes before a quote or the closing quote doubled.
std::string command_line_quote(const std::string& argument);
