// CHD ("compressed hunks of data", version 5) disc images: header, hunk map, metadata chain and
// the hunk codecs chdman uses for CD images. Read-only; images that need a parent are refused.
// Every value read from the file is bounds-checked: a truncated or hostile file is refused with
// a message, never trusted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t CHD_SECTOR_BYTES  = 2352;   // raw CD sector: sync, header, data, EDC/ECC
constexpr uint32_t CHD_SUBCODE_BYTES = 96;     // subchannel P-W that follows it in a frame
constexpr uint32_t CHD_FRAME_BYTES   = 2448;   // one CD frame as stored: sector + subcode

// Metadata tags of CD track descriptions (four characters, big-endian).
constexpr uint32_t CHD_META_CDROM_OLD = 0x43484344;   // "CHCD": binary table of up to 99 tracks
constexpr uint32_t CHD_META_CDROM_TRACK = 0x43485452; // "CHTR": "TRACK:%d TYPE:%s SUBTYPE:%s FRAMES:%d"
constexpr uint32_t CHD_META_CDROM_TRACK2 = 0x43485432;// "CHT2": the above plus PREGAP, PGTYPE, PGSUB, POSTGAP

// Track type codes of the CD metadata (also the CHCD numbering).
enum ChdTrackType : uint32_t {
    CHD_TRACK_MODE1 = 0, CHD_TRACK_MODE1_RAW = 1, CHD_TRACK_MODE2 = 2, CHD_TRACK_MODE2_FORM1 = 3,
    CHD_TRACK_MODE2_FORM2 = 4, CHD_TRACK_MODE2_FORM_MIX = 5, CHD_TRACK_MODE2_RAW = 6,
    CHD_TRACK_AUDIO = 7,
};

// Header fields of an opened image.
struct ChdHeader {
    uint32_t version;          // always 5 once open
    uint32_t compressors[4];   // codec tags ("cdlz" = 0x63646C7A ...), 0 for an unused slot
    uint64_t logical_bytes;    // size of the uncompressed data
    uint32_t hunk_bytes;       // bytes per hunk (a whole number of 2,448-byte frames for CDs)
    uint32_t unit_bytes;       // bytes per unit (2,448 for CDs)
    uint32_t total_hunks;      // hunks in the image: logical_bytes / hunk_bytes rounded up
};

// One CD track as described by the metadata (CHT2, CHTR or CHCD), in metadata order.
struct ChdTrack {
    uint32_t    number;        // TRACK, 1..99, each one more than the previous
    uint32_t    type;          // ChdTrackType
    uint32_t    frames;        // FRAMES: frames the image stores for the track (>= 1)
    uint32_t    pregap;        // PREGAP frames, 0 when the entry has none (CHTR, CHCD)
    uint32_t    postgap;       // POSTGAP frames, 0 when the entry has none
    bool        pregap_stored; // PGTYPE begins with V or v: the pregap frames are in the image
    std::string type_name;     // TYPE as written ("MODE1_RAW", "AUDIO", ...)
    std::string subtype;       // SUBTYPE ("NONE", "RW", "RW_RAW")
};

// Result of a metadata lookup.
enum ChdMetaResult { CHD_META_OK = 0, CHD_META_NOT_FOUND = 1, CHD_META_ERROR = 2 };

struct ChdFile;   // an opened image: the file, its header, map and one-hunk frame cache

// Opens a CHD read-only. Returns null and sets *error (when given) to a message naming the
// fault: not a CHD, not version 5, needs a parent image, truncated, bad map, unknown codec.
ChdFile* chd_open(const std::string& path, std::string* error);
void chd_close(ChdFile* chd);                         // closes the file and frees the handle; null is fine

const ChdHeader& chd_get_header(const ChdFile* chd);  // header of an open image

// The index-th metadata entry carrying tag, as text (a binary entry is returned byte for byte).
// CHD_META_NOT_FOUND when there are fewer entries with that tag; CHD_META_ERROR (with *error)
// when the chain is damaged.
ChdMetaResult chd_get_metadata(const ChdFile* chd, uint32_t tag, uint32_t index, std::string* out,
                               std::string* error = nullptr);

// The CD track list from the metadata: CHT2 entries, else CHTR entries, else the CHCD table.
// False with *error when an entry does not parse, a TRACK number is not the previous one plus
// one (the first is 1), FRAMES is below 1, the TYPE is unknown, or there is no track at all.
bool chd_get_tracks(const ChdFile* chd, std::vector<ChdTrack>* tracks, std::string* error);

// Decompresses hunk index into dest (hunk_bytes bytes) and checks its CRC. False with *error
// on an index past the end, a parent reference, a codec failure or a CRC mismatch; dest may then
// hold partial data. Nothing is remembered about a failed hunk, so a retry reads it again.
bool chd_read(ChdFile* chd, uint32_t hunk, uint8_t* dest, std::string* error = nullptr);

// Copies frame index (CHD_FRAME_BYTES: 2,352-byte sector then 96 bytes of subcode) exactly as
// stored: audio samples stay big-endian. Keeps the last hunk read in the handle, so consecutive
// frames of one hunk decompress once. Needs hunk_bytes to be a multiple of CHD_FRAME_BYTES.
bool chd_read_frame(ChdFile* chd, uint64_t frame, uint8_t* dest, std::string* error = nullptr);

// Name of a codec tag for messages ("cdlz", or "0x12345678" when not printable).
std::string chd_codec_name(uint32_t tag);
