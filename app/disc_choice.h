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
