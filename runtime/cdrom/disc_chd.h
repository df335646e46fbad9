// CHD images inside a DiscImage: the track layout built from the CHD's track descriptions and
// the frame reads, on top of the CHD reader in chd/.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DiscImage;
struct ChdFile;

struct ChdRange {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    uint64_t frame_offset = 0;  // index of the range's first 2448-byte frame in the CHD
    uint32_t track_type = 0;    // 0 MODE1, 1 MODE1_RAW, 2 MODE2 .. 6 MODE2_RAW, 7 AUDIO
    uint8_t  has_data = 0;      // 0: a pregap the CHD does not store (reads as zeros)
};

struct ChdState {
    ChdFile* handle = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t  cached_hunk = -1;  // hunk held in hunk_buffer, -1 none
    uint32_t leadout = 0;
    std::vector<uint8_t>  hunk_buffer;
    std::vector<ChdRange> ranges;
};

// Opens a CHD into a released image: fills tracks and chd, sets path and is_open. False
// leaves the image released.
bool     disc_open_chd(DiscImage* img, const std::string& path);
// One 2352-byte frame; track_type (may be null) gets the range's type. Audio frames come back
// little-endian (the CHD stores them big-endian).
bool     chd_disc_read_raw(ChdState* chd, uint32_t lba, uint8_t* out, uint32_t* track_type);
uint32_t disc_chd_leadout(const ChdState* chd);
void     disc_chd_free(ChdState* chd);   // closes the handle; null is fine
