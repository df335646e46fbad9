// The launch commit: once the disc is known, fingerprint it, let the trusted media preparers
// produce their inputs, resolve the player's selection against the game and the two
// fingerprints, and activate the plan. The netplay vanilla clear drops every mod for a session
// that must run without them while keeping the catalog and the selection.
#pragma once
#include <string>

// False with the reason in *error_out (when given): the launch with mods must stop. With no
// plan ready (apply failed or never ran) there is nothing to commit and the answer is true.
bool mod_launch_commit(const std::string& disc_path, std::string* error_out, bool save_selection);
bool mod_launch_commit_default(const std::string& disc_path, std::string* error_out);   // saves the selection
// The media step of the commit: the preparers' outputs land in the player's imports folder.
bool mod_commit_prepare_media(const std::string& disc_path, std::string* error_out);
// Always true; prints "tanvelisk: mods cleared for netplay (vanilla session)" when a plan was ready.
bool mods_clear_for_netplay(std::string* error_out);
int mod_runtime_zero();
