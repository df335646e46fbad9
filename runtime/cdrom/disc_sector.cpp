// Sector reads of cue, plain and CHD images, and subchannel Q built from the track table.
#include "runtime/cdrom/disc_sector.h"

#include "runtime/cdrom/disc_chd.h"
#include "runtime/cdrom/disc_image.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t kRaw = 2352;
constexpr uint32_t kCooked = 2048;

// Reads len bytes at offset; the stream is left cleared and usable whatever happens.
bool read_at(std::FILE* f, uint64_t offset, uint8_t* out, size_t len) {
    std::clearerr(f);
    if (fseeko(f, off_t(offset), SEEK_SET) != 0 || std::ferror(f)) {
        std::clearerr(f);
        return false;
    }
    size_t got = std::fread(out, 1, len, f);
    std::clearerr(f);
    return got == len;
}

// Where the 2048 user bytes sit in a raw frame: Mode 1 sectors carry them at byte 16,
// Mode 2 (Form 1) sectors after the 8-byte subheader at byte 24. The header's mode byte
// decides; a frame without the sync pattern is read at 24.
uint32_t user_data_offset(const uint8_t* frame) {
    static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (std::memcmp(frame, sync, sizeof sync) == 0 && frame[15] == 1) return 16;
    return 24;
}

// Where a CHD frame of a track type holds its 2048 user bytes. Raw types store whole sectors
// (decided by the header as above); cooked types store the sector from its user data on:
// MODE1 and MODE2_FORM1 (2048) and MODE2_FORM2 (2324) at byte 0, MODE2 and MODE2_FORM_MIX
// (2336: subheader first) at byte 8.
uint32_t chd_user_data_offset(uint32_t type, const uint8_t* frame) {
    switch (type) {
    case 0: case 3: case 4: return 0;
    case 2: case 5: return 8;
    default: return user_data_offset(frame);
    }
}

constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint16_t c = uint16_t(i << 8);
        for (int k = 0; k < 8; k++) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint16_t, 256> kCrc16 = make_crc16_table();

uint8_t bcd(uint32_t v) { return uint8_t(v + 6 * (v / 10)); }

// Finds the open track file holding sector lba and the sector's index in that file. A range
// with no file behind it (silence) gives true with *file null: the sector reads as zeros.
bool locate_sector(DiscImage* img, uint32_t lba, TrackFile** file, uint64_t* sector) {
    const SectorRange* r = disc_image_find_range(img, lba);
    if (!r) return false;
    *file = nullptr;
    *sector = 0;
    if (r->file_index < 0) return true;
    if (size_t(r->file_index) >= img->files.size()) return false;
    TrackFile& f = img->files[size_t(r->file_index)];
    if (!f.stream) return false;
    *file = &f;
    *sector = uint64_t(lba - r->first_lba) + r->file_sector;
    return true;
}

}  // namespace

uint16_t disc_subq_crc16(const uint8_t* data, uint32_t len) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < len; i++) crc = uint16_t((crc << 8) ^ kCrc16[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

bool disc_image_read_2048(DiscImage* img, uint32_t lba, uint8_t* out) {
    if (!img || !out || !img->is_open) return false;
    if (img->chd) {
        uint8_t frame[kRaw];
        uint32_t type = 0;
        if (!chd_disc_read_raw(img->chd, lba, frame, &type)) return false;
        std::memcpy(out, frame + chd_user_data_offset(type, frame), kCooked);
        return true;
    }
    TrackFile* f;
    uint64_t sector;
    if (!locate_sector(img, lba, &f, &sector)) return false;
    if (f == nullptr) {
        std::memset(out, 0, kCooked);
        return true;
    }
    if (f->raw) {
        uint8_t frame[kRaw];
        if (!read_at(f->stream, sector * kRaw, frame, kRaw)) return false;
        std::memcpy(out, frame + user_data_offset(frame), kCooked);
        return true;
    }
    return read_at(f->stream, sector * kCooked, out, kCooked);
}

bool disc_image_read_2352(DiscImage* img, uint32_t lba, uint8_t* out) {
    if (!img || !out || !img->is_open) return false;
    if (img->chd) return chd_disc_read_raw(img->chd, lba, out, nullptr);
    TrackFile* f;
    uint64_t sector;
    if (!locate_sector(img, lba, &f, &sector)) return false;
    if (f == nullptr) {
        std::memset(out, 0, kRaw);
        return true;
    }
    if (!f->raw) return false;  // no frame is made up for 2048-byte images
    return read_at(f->stream, sector * kRaw, out, kRaw);
}

bool disc_image_build_subq(const DiscImage* img, uint32_t lba, uint8_t* out, uint8_t* built) {
    if (!img || !out || !built || !img->is_open) return false;
    if (lba >= disc_image_leadout(img)) return false;

    uint32_t track = 1;
    if (!img->tracks.empty() && lba >= img->tracks[0].start) {
        track = img->tracks[0].number;
        for (size_t i = 1; i < img->tracks.size() && img->tracks[i].start <= lba; i++)
            track = img->tracks[i].number;
    }
    const DiscTrack* t = nullptr;
    for (const DiscTrack& d : img->tracks)
        if (d.number == track) { t = &d; break; }
    uint32_t rel = t ? (lba >= t->start ? lba - t->start : 0) : lba;
    uint32_t abs = lba + 150;

    std::memset(out, 0, 12);
    out[0] = (t && t->audio) ? 0x01 : 0x41;
    out[1] = bcd(track);
    out[2] = 0x01;
    out[3] = bcd(rel / 4500);
    out[4] = bcd((rel / 75) % 60);
    out[5] = bcd(rel % 75);
    out[6] = bcd(abs / 4500);
    out[7] = bcd((abs / 75) % 60);
    out[8] = bcd(abs % 75);
    uint16_t crc = uint16_t(~disc_subq_crc16(out, 10));
    out[10] = uint8_t(crc & 0xFF);
    out[11] = uint8_t(crc >> 8);
    *built = 1;
    return true;
}
