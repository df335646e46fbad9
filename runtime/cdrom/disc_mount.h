// Which file to mount for the path the player gave: the complete cue sheet where one
// references the image (so CD audio exists), a plain image where the cue cannot be used, and
// the message that explains the substitution or the problem.
#pragma once
#include <cstdint>
#include <string>

struct DiscMountChoice {
    std::string path;          // the given path, absolute
    std::string mount_path;    // what disc_image_open should open
    std::string data_path;     // the file holding the first data track
    uint8_t is_cue = 0;
    uint8_t switched_to_cue = 0;
    uint8_t fell_back = 0;
    std::string message;       // for the player; empty when nothing to say
};

DiscMountChoice disc_mount_resolve(const std::string& path);

std::string path_make_absolute(const std::string& path);
// The cue sheet is complete and one of its FILE entries is the image.
bool        cue_sheet_references_image(const std::string& image_path, const std::string& cue_path);
bool        paths_same_file(const std::string& a, const std::string& b);
std::string path_file_name(const std::string& path);
