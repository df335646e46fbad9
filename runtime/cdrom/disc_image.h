// An opened disc: a table of tracks, a lead-out, and a map from every LBA (0 = MSF 00:02:00)
// to the bytes that hold it. Three on-disk forms: a cue sheet with BINARY track files, a CHD
// file (read by chd/), or a plain image of 2048- or 2352-byte sectors (.bin/.img/.iso/.car).
// Sector reads and subchannel Q are in disc_sector.h.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct DiscTrack {
    uint32_t number = 0;        // as given by the cue sheet or the CHD metadata
    uint8_t  audio = 0;
    uint32_t start = 0;         // LBA of INDEX 01 (what the TOC reports)
    uint32_t pregap_start = 0;  // LBA where the track's region begins (INDEX 00 or pregap)
};

struct TrackFile {
    std::string path;
    std::FILE*  stream = nullptr;  // open for binary reading, owned
    uint32_t    sector_count = 0;  // whole sectors; a trailing partial sector is ignored
    uint8_t     raw = 0;           // 1: 2352-byte sectors, 0: 2048-byte sectors
};

struct SectorRange {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    int32_t  file_index = -1;   // index into files, -1: silence (reads as zeros)
    uint32_t file_sector = 0;   // sector of the file holding first_lba
};

struct ChdState;  // the CHD reader's state (chd/); owned by the image

struct DiscImage {
    uint8_t     is_open = 0;
    std::string volume_id;          // primary volume descriptor's id, spaces and NULs dropped
    std::string path;               // first track file, or the CHD file
    uint32_t    root_dir_lba = 0;   // ISO9660 root directory extent, 0 without a descriptor
    uint32_t    root_dir_size = 0;
    std::vector<DiscTrack>   tracks;
    std::vector<TrackFile>   files;   // cue and plain images
    std::vector<SectorRange> ranges;  // cue and plain images: tile [0, leadout)
    uint32_t    leadout = 0;          // cue and plain images
    ChdState*   chd = nullptr;        // CHD images only

    DiscImage() = default;
    DiscImage(const DiscImage&) = delete;
    DiscImage& operator=(const DiscImage&) = delete;
    ~DiscImage();  // releases the streams and the CHD state
};

void disc_image_init(DiscImage* img);                            // every field zero, closed
bool disc_image_open(DiscImage* img, const std::string& path);   // releases first; false leaves it released
void disc_image_release(DiscImage* img);                         // closes files, frees the CHD state
void disc_image_close(DiscImage* img);                           // release and free all storage
bool disc_image_read_pvd(DiscImage* img);                        // header check at LBA 16

// Probes the data file behind a path (a cue's first FILE, else the path) for 2352-byte sectors.
bool disc_open_track_file(const std::string& path, uint8_t* raw_out);
// Decides 2352- (true in *raw) or 2048-byte sectors for an open file; false refuses it.
// declared: 0 none declared, -1 the cue's tracks disagree, else the declared size.
bool track_file_detect_raw(std::FILE* stream, uint64_t size, int32_t declared, uint8_t* raw);

uint32_t disc_image_track_count(const DiscImage* img);
uint32_t disc_image_track_start(const DiscImage* img, uint32_t track);
uint32_t disc_image_track_start2(const DiscImage* img, uint32_t track);
uint8_t  disc_image_track_is_audio(const DiscImage* img, uint32_t track);
uint32_t disc_image_leadout(const DiscImage* img);

uint8_t      disc_image_is_open(const DiscImage* img);
std::string  disc_image_volume_id(const DiscImage* img);
std::string  disc_image_path(const DiscImage* img);
uint64_t     disc_image_root_extent(const DiscImage* img);  // lba low, size high
const SectorRange* disc_image_find_range(const DiscImage* img, uint32_t lba);

// The extension (from the file name's last dot, not a leading one) equals ext ignoring case.
bool path_has_extension(const std::string& path, const char* ext);
