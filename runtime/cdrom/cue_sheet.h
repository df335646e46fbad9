// Cue sheets: FILE entries naming the track files and the TRACK/INDEX/PREGAP/POSTGAP lines
// that place every track inside them. The parser is lenient: it never fails on a line it
// does not understand and reports problems only through what the record lacks.
// (CHD images describe their tracks with metadata lines instead; the CHD reader in chd/
// parses those and hands the disc image DiscTrack rows of its own.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CueFile {
    std::string name;     // as written in the FILE line
    std::string path;     // resolved against the cue's folder
    uint8_t binary = 0;   // type word is BINARY (any case)
    uint8_t exists = 0;   // something that is not a directory is at path
};

struct CueTrack {
    int32_t  number = 0;
    uint8_t  audio = 0;        // mode word contains AUDIO
    size_t   file_index = 0;   // last FILE entry before the INDEX 01 line
    uint32_t index1 = 0;       // INDEX 01, sectors from the start of the file
    uint32_t index0 = 0;       // INDEX 00, 0 when none
    size_t   index0_file = 0;  // FILE entry open at the INDEX 00 line (an earlier file when
                               // the sheet keeps this track's pregap at the end of the previous one)
    uint8_t  has_index0 = 0;
    uint32_t pregap = 0;       // PREGAP sectors (not stored in the file)
    uint32_t postgap = 0;      // POSTGAP sectors (not stored in the file)
    uint32_t sector_size = 0;  // 2352 for AUDIO; 2048/2336/2352 from "MODEx/nnnn"; else 0
};

struct CueSheet {
    uint8_t ok = 0;                // the cue file could be opened
    std::vector<CueFile> files;    // in FILE order
    std::vector<CueTrack> tracks;  // in INDEX 01 order
};

// Reads a cue sheet; never fails (ok 0 when the file cannot be read).
CueSheet    cue_sheet_parse(const std::string& cue_path);
// Resolves a FILE name against the cue's folder ('\' and '/' both separate; a name that is
// not found as written is looked up without letter case in its folder).
std::string cue_resolve_file_path(const std::string& cue_folder, const std::string& name);
// ok, at least one FILE, and every FILE is BINARY and exists.
bool        cue_sheet_is_complete(const CueSheet& sheet);
// Some FILE entry is not BINARY (WAVE, MP3, AIFF, MOTOROLA).
bool        cue_sheet_has_non_binary(const CueSheet& sheet);
// file_index of the first data track whose file exists in the list; 0 when none.
size_t      cue_sheet_first_data_file(const CueSheet& sheet);
void        cue_file_destroy(CueFile& file);
void        cue_sheet_destroy(CueSheet& sheet);

// mm:ss:ff to sectors (mm x 4500 + ss x 75 + ff).
uint32_t    cue_time_to_sectors(uint32_t mm, uint32_t ss, uint32_t ff);
