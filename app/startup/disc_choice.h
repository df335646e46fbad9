// Choosing among the title's discs by number or by path. Discs are matched by their disc key:
// the file stem upper-cased (ASCII), whatever their folder or extension.
#pragma once
#include <string>
#include <vector>

std::string disc_key(const std::string& path);
// The entry number n (from 1) of a list of at least two discs; the current path when it already
// names that disc, when n is out of range or the list is shorter.
std::string select_disc_by_number(const std::vector<std::string>& discs, int n, const std::string& current);
// The index of the first entry with the disc key of path; -1 for an empty path or none.
int disc_list_index(const std::vector<std::string>& discs, const std::string& path);
// The image file the mount would open for path (the cue sheet beside a .bin, for example).
std::string choose_mount_path(const std::string& path);

struct NetplayDiscRequirements;

// The game id to look for in the image at path: the title's id, or with per-disc ids the id of
// the disc with this key (empty: no id to check).
std::string expected_disc_game_id(const std::string& path, const std::string& game_id);
// The title's netplay disc requirements, with the per-disc fingerprint of path when one exists.
NetplayDiscRequirements disc_netplay_requirements(const std::string& path);
// Opens the image once and looks for the expected id. False (with "Disc Image Not Found") only
// when the image cannot be opened; a missing id or ISO9660 header only warns.
bool disc_identity_check(const std::string& path, const std::string& game_id);
// The image really mounted for the stock disc: the mod session's private disc when it has one.
std::string mounted_disc_path(const std::string& stock_path);
