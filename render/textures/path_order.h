// The order in which texture folders are read: paths compared component by component, each
// component by its UTF-16 code units, which is how Windows orders the names packs are made with.
#pragma once
#include <filesystem>
#include <vector>

// Sorts paths into that order (stable for equal paths).
void sort_paths_utf16(std::vector<std::filesystem::path>& paths);
