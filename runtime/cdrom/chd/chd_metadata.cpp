// CHD metadata chain and the CD track descriptions kept in it.
#include <cstdio>
#include <cstring>

#include "runtime/cdrom/chd/chd.h"
#include "runtime/cdrom/chd/chd_internal.h"

namespace {

// Finds entries in the linked metadata chain of a CHD image and turns those that describe CD
// tracks into a ChdTrack list. chd_get_metadata walks the chain from the header's offset for one
// tag and index. chd_get_tracks drives it through read_tracks, which asks for one text line per
// track and falls back to the binary table only if there are no lines. The parsers fill the list
// as they go, so a failure can leave it partly filled until chd_get_tracks clears it.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct TypeName { const char* name; uint32_t code; };
// parse_chcd indexes this table with the numeric track type, so each row must stand at the
// position equal to its code.
const TypeName kTypes[] = {
    {"MODE1", CHD_TRACK_MODE1},           {"MODE1_RAW", CHD_TRACK_MODE1_RAW},
    {"MODE2", CHD_TRACK_MODE2},           {"MODE2_FORM1", CHD_TRACK_MODE2_FORM1},
    {"MODE2_FORM2", CHD_TRACK_MODE2_FORM2}, {"MODE2_FORM_MIX", CHD_TRACK_MODE2_FORM_MIX},
    {"MODE2_RAW", CHD_TRACK_MODE2_RAW},   {"AUDIO", CHD_TRACK_AUDIO},
};

bool type_code(const char* name, uint32_t* code) {
    for (const TypeName& t : kTypes)
        if (std::strcmp(t.name, name) == 0) {
            *code = t.code;
            return true;
        }
    return false;
}

// Parses one CHT2 (long) or CHTR (short) line into track.
bool parse_track_line(const std::string& raw, bool long_form, ChdTrack* track, std::string* error) {
    // Cuts the stored text at its first NUL, which keeps the terminator out of the error messages.
    const std::string line = raw.substr(0, raw.find('\0'));
    // The 64-byte buffers match the %63s limits plus the terminator. The short form leaves pgtype
    // empty and the gaps at 0, so its tracks report no stored pregap.
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
    int number = 0, frames = 0, pregap = 0, postgap = 0;
    if (long_form) {
        if (std::sscanf(line.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                        &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
            return fail(error, "CHD track description does not parse: \"" + line + "\"");
    } else if (std::sscanf(line.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype,
                           &frames) != 4) {
        return fail(error, "CHD track description does not parse: \"" + line + "\"");
    }
    if (!type_code(type, &track->type)) return fail(error, std::string("CHD track has an unknown type ") + type);
    if (frames < 1) return fail(error, "CHD track " + std::to_string(number) + " has no frames");
    // The number is not judged here: read_tracks compares it with the expected one, and a negative
    // value turns into a huge one that fails there.
    track->number = uint32_t(number);
    track->frames = uint32_t(frames);
    track->pregap = pregap > 0 ? uint32_t(pregap) : 0;
    track->postgap = postgap > 0 ? uint32_t(postgap) : 0;
    // A PGTYPE such as VMODE1_RAW marks the pregap as stored; MODE1_RAW does not.
    track->pregap_stored = pgtype[0] == 'V' || pgtype[0] == 'v';
    track->type_name = type;
    track->subtype = subtype;
    return true;
}

// The older binary table: track count, then per track type, subcode type, data size, subcode
// size, frames and padding frames, all 32-bit big-endian.
bool parse_chcd(const std::string& blob, std::vector<ChdTrack>* tracks, std::string* error) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(blob.data());
    if (blob.size() < 4) return fail(error, "CHD track table is truncated");
    const uint32_t count = be32(p);
    if (count < 1 || count > 99) return fail(error, "CHD track table holds " + std::to_string(count) + " tracks");
    // Two tracks need 4 + 48 = 52 bytes. Longer tables are accepted and the rest is ignored.
    if (blob.size() < 4 + size_t(count) * 24) return fail(error, "CHD track table is truncated");
    static const char* const kSubtypes[] = {"RW", "RW_RAW", "NONE"};
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* t = p + 4 + size_t(i) * 24;
        ChdTrack track{};
        track.number = i + 1;
        track.type = be32(t);
        // For the second track, t is at byte 28 and the frame count at byte 44. The data size,
        // subcode size and padding fields are not read.
        track.frames = be32(t + 16);
        // This test must come before the kTypes lookup below, which has no bound of its own.
        if (track.type > CHD_TRACK_AUDIO) return fail(error, "CHD track table has an unknown track type");
        // The upper limit is the largest signed 32-bit value, the same range the text lines can
        // give.
        if (track.frames < 1 || track.frames > 0x7FFFFFFF)
            return fail(error, "CHD track " + std::to_string(track.number) + " has no frames");
        track.type_name = kTypes[track.type].name;
        const uint32_t sub = be32(t + 4);
        track.subtype = sub < 3 ? kSubtypes[sub] : "NONE";
        tracks->push_back(track);
    }
    return true;
}

}  // namespace

ChdMetaResult chd_get_metadata(const ChdFile* chd, uint32_t tag, uint32_t index, std::string* out,
                               std::string* error) {
    if (!chd) {
        if (error) *error = "CHD image is not open";
        return CHD_META_ERROR;
    }
    // Each entry: tag (4), flags (1), data length (3), next entry's offset (8), data.
    uint64_t offset = chd->meta_offset;
    uint32_t seen = 0;
    // Each entry has a 16-byte header, so a 1600-byte file has room for 100 of them and the limit
    // becomes 101.
    const uint64_t max_entries = chd->file_size / 16 + 1;   // a longer chain must loop
    for (uint64_t n = 0; offset != 0; ++n) {
        if (n > max_entries) {
            if (error) *error = "CHD metadata chain loops";
            return CHD_META_ERROR;
        }
        uint8_t h[16];
        if (!chd_read_at(chd, offset, h, sizeof h)) {
            if (error) *error = "CHD metadata entry lies beyond the end of the file";
            return CHD_META_ERROR;
        }
        const uint32_t entry_tag = be32(h);
        // The length has 24 bits, so one entry holds less than 16 MiB. The flags byte h[4] is not
        // looked at.
        const uint32_t length = uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
        const uint64_t next = uint64_t(be32(h + 8)) << 32 | be32(h + 12);
        // seen advances only on entries with the wanted tag, so index 2 means the third entry of
        // that tag, wherever others stand between.
        if (entry_tag == tag && seen++ == index) {
            // Checked before the string is allocated, so a length that runs past the file costs no
            // memory.
            if (!chd_in_file(chd, offset + 16, length)) {
                if (error) *error = "CHD metadata entry lies beyond the end of the file";
                return CHD_META_ERROR;
            }
            std::string data(length, '\0');
            if (!chd_read_at(chd, offset + 16, data.data(), length)) {
                if (error) *error = "CHD metadata entry lies beyond the end of the file";
                return CHD_META_ERROR;
            }
            // out is written only on success and may be null when the caller just wants to know
            // whether the entry exists.
            if (out) *out = std::move(data);
            return CHD_META_OK;
        }
        offset = next;
    }
    return CHD_META_NOT_FOUND;
}

namespace {

bool read_tracks(const ChdFile* chd, std::vector<ChdTrack>* tracks, std::string* error) {
    for (uint32_t k = 0; k < 99; ++k) {
        std::string line, why;
        bool long_form = true;
        ChdMetaResult r = chd_get_metadata(chd, CHD_META_CDROM_TRACK2, k, &line, &why);
        // The long form is preferred. The short form is asked for with the same index, and its
        // result replaces the first one.
        if (r != CHD_META_OK) {
            long_form = false;
            r = chd_get_metadata(chd, CHD_META_CDROM_TRACK, k, &line, &why);
        }
        if (r == CHD_META_ERROR) return fail(error, why);
        // The first index with no entry ends the list. It is no error, since an image may hold
        // fewer than 99 tracks or use the binary table.
        if (r == CHD_META_NOT_FOUND) break;
        ChdTrack track{};
        if (!parse_track_line(line, long_form, &track, error)) return false;
        // Lines must come in chain order as tracks 1, 2, 3 and so on; a gap or a repeated number
        // is refused.
        if (track.number != k + 1)
            return fail(error, "CHD track " + std::to_string(track.number) + " is out of sequence (expected " +
                                   std::to_string(k + 1) + ")");
        tracks->push_back(track);
    }
    if (tracks->empty()) {
        std::string blob, why;
        const ChdMetaResult r = chd_get_metadata(chd, CHD_META_CDROM_OLD, 0, &blob, &why);
        if (r == CHD_META_ERROR) return fail(error, why);
        // A missing table is not reported here: the list stays empty and the test below gives the
        // error.
        if (r == CHD_META_OK && !parse_chcd(blob, tracks, error)) return false;
    }
    if (tracks->empty()) return fail(error, "CHD image describes no CD track");
    return true;
}

}  // namespace

bool chd_get_tracks(const ChdFile* chd, std::vector<ChdTrack>* tracks, std::string* error) {
    if (!tracks) return fail(error, "no place for the CHD track list");
    // Cleared before the image is checked, so every failure with a valid list pointer leaves that
    // list empty and no earlier tracks survive.
    tracks->clear();
    if (!chd) return fail(error, "CHD image is not open");
    if (read_tracks(chd, tracks, error)) return true;
    tracks->clear();
    return false;
}
