// Test fixtures for CD images: raw sectors with valid EDC and parity, cue/bin pairs with a data
// track and an audio track, and chdman runs that turn them into CHD images.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"

struct CdFixtureSpec {
    int      data_mode = 1;          // 1: MODE1/2352, 2: MODE2/2352 (form 1 sectors)
    uint32_t data_sectors = 60;
    uint32_t audio_sectors = 100;    // includes the INDEX 00 part
    uint32_t audio_index0 = 0;       // sectors of the audio track before INDEX 01 (0: no INDEX 00)
    int32_t  bad_parity_sector = -1; // data sector whose parity is spoiled (chdman keeps it as is)
};

struct CdFixture {
    std::optional<ScopedTempDir> folder;  // a fresh folder, removed by the destructor
    std::string          dir;        // its path
    std::string          cue;
    std::string          bin;
    std::vector<uint8_t> image;      // the bin's bytes: data sectors, then audio sectors
    CdFixtureSpec        spec;

    CdFixture() = default;
    CdFixture(const CdFixture&) = delete;
    CdFixture& operator=(const CdFixture&) = delete;
};

// Gives fx a new empty folder under the system's temporary folder (fx->folder, fx->dir).
void cd_make_temp_dir(CdFixture* fx);

// Builds a 2,352-byte data sector for lba: sync, header, user data from seed, EDC, parity.
void cd_build_data_sector(uint8_t* sector, uint32_t lba, int mode, uint32_t seed);

// Writes disc.bin and disc.cue into a fresh folder.
void cd_write_fixture(CdFixture* fx, const CdFixtureSpec& spec);

// Full path of chdman, empty when it is not installed.
std::string chdman_path();
// Runs chdman with args (each one argument, no shell). Returns true on exit status 0, with
// its stdout and stderr in *log when given.
bool run_chdman(const std::vector<std::string>& args, std::string* log = nullptr);

std::vector<uint8_t> cd_read_file(const std::string& path);
void cd_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
