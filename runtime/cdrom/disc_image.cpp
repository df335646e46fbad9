// Opening a disc image: the track files, the sector-size decision, the LBA layout of cue and
// plain images, the ISO9660 header check and the track queries.
#include "runtime/cdrom/disc_image.h"

#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/disc_chd.h"
#include "runtime/cdrom/disc_path.h"
#include "runtime/cdrom/disc_sector.h"

#include "platform/fs.h"

#include <cstring>

namespace {

// Opens a cue sheet, CHD or plain image into one DiscImage and answers queries about it. For cue
// and plain images, open_track_files opens each file and settles its sector size, then layout_lbas
// places the files and tracks on the disc and fills ranges, tracks and leadout; a CHD goes to
// disc_open_chd instead. Once the image is marked open, the ISO9660 header at LBA 16 supplies the
// volume id and root directory. A failed open leaves the image released, so partly filled tables
// never survive it.
const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The disc's LBA space is a u32; a layout that would run past this (hostile PREGAP/POSTGAP
// lengths or absurd file sizes) is refused rather than wrapped.
constexpr uint64_t kMaxLba = 0xFFFFFFF0u;

bool file_size(std::FILE* f, uint64_t* size) {
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    off_t end = ftello(f);
    if (end < 0) return false;
    *size = uint64_t(end);
    return true;
}

// The declared sector size of FILE entry i: 0 when no track gives one, the size when all
// that do agree, -1 when two differ.
int32_t declared_sector_size(const CueSheet& sheet, size_t file_index) {
    // AUDIO tracks count too, as they declare 2352. A file shared by a MODE1/2048 track and an
    // AUDIO track therefore yields -1, which track_file_detect_raw refuses.
    int32_t m = 0;
    for (const CueTrack& t : sheet.tracks) {
        if (t.file_index != file_index || t.sector_size == 0) continue;
        if (m == 0) m = int32_t(t.sector_size);
        else if (m != int32_t(t.sector_size)) return -1;
    }
    return m;
}

// Appends ranges at a running end L, which keeps them ascending and without gaps as
// disc_image_find_range needs. L never passes kMaxLba, so the casts to 32 bits lose nothing. An
// overflowing add appends nothing and sets a flag that stays set, so the caller may test it after
// several adds.
struct Layout {
    DiscImage* img;
    uint64_t L = 0;
    bool overflow = false;
    void add(uint32_t count, int32_t file, uint32_t file_sector) {
        if (count == 0) return;
        if (L + count > kMaxLba) { overflow = true; return; }
        img->ranges.push_back({uint32_t(L), count, file, file_sector});
        L += count;
    }
};

// Where track t's region begins in file i: its INDEX 00 when that line was read with file i
// open, else its INDEX 01 when the track starts in file i. False when neither is in file i.
bool region_start_in_file(const CueTrack& t, size_t i, uint32_t* s) {
    if (t.has_index0 && t.index0_file == i) *s = t.index0;
    else if (t.file_index == i) *s = t.index1;
    else return false;
    return true;
}

// Lays out the LBAs of the open track files and the cue tracks (none for a plain image).
bool layout_lbas(DiscImage* img, const std::vector<CueTrack>& cue) {
    Layout lay{img};
    // LBA where a track's INDEX 00 region began in an earlier file (none: UINT64_MAX).
    std::vector<uint64_t> early_region(cue.size(), UINT64_MAX);
    for (size_t i = 0; i < img->files.size(); i++) {
        const uint32_t n = img->files[i].sector_count;
        uint32_t p = 0;
        for (size_t k = 0; k < cue.size(); k++) {
            const CueTrack& t = cue[k];
            uint32_t s;
            if (!region_start_in_file(t, i, &s)) continue;
            // Regions may not step back behind p, or sectors already placed would appear on the
            // disc twice.
            if (s < p) s = p;
            uint32_t e = s < n ? s : n;
            if (e > p) lay.add(e - p, int32_t(i), p);
            if (t.file_index != i) {
                // Only the pregap is here: the rest of this file up to the track's INDEX 01
                // in a later file is its region.
                early_region[k] = lay.L;
                p = e;
                continue;
            }
            DiscTrack dt;
            dt.number = uint32_t(t.number);
            dt.audio = t.audio;
            // If INDEX 00 is at sector 850 of a 1000-sector first file and INDEX 01 opens the
            // second file, the region starts at LBA 850 and the track at 1000.
            dt.pregap_start = uint32_t(early_region[k] != UINT64_MAX ? early_region[k] : lay.L);
            // PREGAP silence goes in before the track's own data, so it shifts INDEX 01 and
            // everything later. With PREGAP 150 and INDEX 01 at sector 400, pregap_start is 400
            // and start 550.
            lay.add(t.pregap, -1, 0);
            dt.start = uint32_t(lay.L + (t.index1 >= e ? t.index1 - e : 0));
            if (lay.L + (t.index1 >= e ? t.index1 - e : 0) > kMaxLba) lay.overflow = true;
            img->tracks.push_back(dt);
            if (t.postgap == 0) {
                p = e;
            } else {
                // The postgap must follow the track's last sector, so the data up to the next
                // region in this file, or to the file's end, is emitted now instead of on the next
                // pass. p then moves to tt so those sectors are not added again.
                uint32_t tt = n;
                for (size_t j = k + 1; j < cue.size(); j++) {
                    uint32_t ns;
                    if (!region_start_in_file(cue[j], i, &ns)) continue;
                    if (ns < e) ns = e;
                    tt = ns < n ? ns : n;
                    break;
                }
                if (e < tt) lay.add(tt - e, int32_t(i), e);
                lay.add(t.postgap, -1, 0);
                p = tt;
            }
            if (lay.overflow) return false;
        }
        if (p < n) lay.add(n - p, int32_t(i), p);
        if (lay.overflow) return false;
    }
    img->leadout = uint32_t(lay.L);
    // A plain image has no cue tracks and gets a single data track 1 starting at LBA 0.
    if (img->tracks.empty()) img->tracks.push_back({1, 0, 0, 0});
    return true;
}

// list must be in the order of the sheet's FILE entries: index i selects the tracks that declare
// this file's sector size and later becomes the file index in the ranges. On failure the files
// opened so far stay in the image for the caller to release.
bool open_track_files(DiscImage* img, const std::vector<std::string>& list, const CueSheet* sheet) {
    for (size_t i = 0; i < list.size(); i++) {
        std::FILE* f = fs_open_read(list[i]);
        if (!f) return false;
        TrackFile tf;
        tf.path = list[i];
        tf.stream = f;
        img->files.push_back(tf);  // owned by the image from here on: release closes it
        uint64_t size = 0;
        if (!file_size(f, &size) || size < 1) return false;
        int32_t m = sheet ? declared_sector_size(*sheet, i) : 0;
        uint8_t raw = 0;
        if (!track_file_detect_raw(f, size, m, &raw)) return false;
        uint64_t count = size / (raw ? 2352 : 2048);
        if (count > kMaxLba) return false;
        img->files.back().raw = raw;
        img->files.back().sector_count = uint32_t(count);
    }
    return true;
}

}  // namespace

DiscImage::~DiscImage() { disc_image_release(this); }

void disc_image_init(DiscImage* img) {
    if (!img) return;
    disc_image_release(img);
}

// Can be repeated, since closed streams and the freed CHD state are dropped from the image.
// Clearing keeps the vectors' capacity for the next open; disc_image_close swaps with empty
// containers to give the memory back.
void disc_image_release(DiscImage* img) {
    if (!img) return;
    for (TrackFile& f : img->files)
        if (f.stream) {
            std::fclose(f.stream);
            f.stream = nullptr;
        }
    img->files.clear();
    if (img->chd) {
        disc_chd_free(img->chd);
        img->chd = nullptr;
    }
    img->tracks.clear();
    img->ranges.clear();
    img->leadout = 0;
    img->path.clear();
    img->volume_id.clear();
    img->root_dir_lba = 0;
    img->root_dir_size = 0;
    img->is_open = 0;
}

void disc_image_close(DiscImage* img) {
    if (!img) return;
    disc_image_release(img);
    std::vector<TrackFile>().swap(img->files);
    std::vector<DiscTrack>().swap(img->tracks);
    std::vector<SectorRange>().swap(img->ranges);
    std::string().swap(img->path);
    std::string().swap(img->volume_id);
}

bool track_file_detect_raw(std::FILE* stream, uint64_t size, int32_t declared, uint8_t* raw) {
    if (!stream || !raw) return false;
    if (declared == -1 || declared == 2336) return false;
    // A declared size wins without a look at the data, and *raw is written only when the result is
    // true.
    if (declared != 0) {
        *raw = declared == 2352 ? 1 : 0;
        return true;
    }
    // With nothing declared, the 12-byte sync pattern that starts a raw data sector decides. Only
    // when those bytes cannot be read does a size divisible by 2352 stand in for it.
    uint8_t head[12];
    std::clearerr(stream);
    size_t got = 0;
    if (fseeko(stream, 0, SEEK_SET) == 0) got = std::fread(head, 1, sizeof head, stream);
    std::clearerr(stream);
    if (got == sizeof head) *raw = std::memcmp(head, kSync, sizeof kSync) == 0 ? 1 : 0;
    else *raw = (size % 2352 == 0) ? 1 : 0;
    return true;
}

bool disc_image_open(DiscImage* img, const std::string& path) {
    if (!img) return false;
    // The old disc is gone even if the new path turns out not to exist.
    disc_image_release(img);
    if (!fs_entry_exists(path)) return false;

    if (path_has_extension(path, ".chd")) {
        if (disc_open_chd(img, path)) {
            disc_image_read_pvd(img);
            return true;
        }
        disc_image_release(img);
        return false;
    }

    CueSheet sheet;
    std::vector<std::string> list;
    const bool cue = path_has_extension(path, ".cue");
    if (cue) {
        sheet = cue_sheet_parse(path);
        if (!sheet.ok || sheet.files.empty() || cue_sheet_has_non_binary(sheet)) return false;
        for (const CueFile& f : sheet.files) list.push_back(f.path);
    } else {
        list.push_back(path);
    }

    if (!open_track_files(img, list, cue ? &sheet : nullptr) ||
        !layout_lbas(img, cue ? sheet.tracks : std::vector<CueTrack>())) {
        disc_image_release(img);
        return false;
    }
    // For a cue this is the first track file, not the cue's own path.
    img->path = img->files.front().path;
    img->is_open = 1;
    disc_image_read_pvd(img);  // an image without a descriptor still opens
    return true;
}

bool disc_image_read_pvd(DiscImage* img) {
    if (!img) return false;
    uint8_t sec[2048];
    bool ok = disc_image_read_2048(img, 16, sec) && sec[0] == 1 && std::memcmp(sec + 1, "CD001", 5) == 0;
    // Cleared before the result is tested, so a failed check cannot leave the previous values
    // behind.
    img->volume_id.clear();
    img->root_dir_lba = 0;
    img->root_dir_size = 0;
    if (!ok) return false;
    // Spaces inside the id are dropped as well: "MY GAME" becomes "MYGAME".
    for (int i = 40; i < 72; i++)
        if (sec[i] != 0x00 && sec[i] != 0x20) img->volume_id.push_back(char(sec[i]));
    // The root directory record sits at byte 156 of the descriptor, with its extent at offset 2
    // and its length at offset 10. Both are stored in both byte orders, little-endian first, and
    // that copy is read here.
    img->root_dir_lba = uint32_t(sec[158]) | uint32_t(sec[159]) << 8 | uint32_t(sec[160]) << 16 | uint32_t(sec[161]) << 24;
    img->root_dir_size = uint32_t(sec[166]) | uint32_t(sec[167]) << 8 | uint32_t(sec[168]) << 16 | uint32_t(sec[169]) << 24;
    return true;
}

// Looks at the first FILE only and does not require it to be BINARY, unlike disc_image_open.
// *raw_out is left alone on failure.
bool disc_open_track_file(const std::string& path, uint8_t* raw_out) {
    if (!raw_out) return false;
    std::string probe = path;
    int32_t m = 0;
    if (path_has_extension(path, ".cue")) {
        CueSheet sheet = cue_sheet_parse(path);
        if (!sheet.ok || sheet.files.empty()) return false;
        probe = sheet.files[0].path;
        m = declared_sector_size(sheet, 0);
    }
    std::FILE* f = fs_open_read(probe);
    if (!f) return false;
    uint64_t size = 0;
    bool ok = file_size(f, &size) && size >= 1 && track_file_detect_raw(f, size, m, raw_out);
    std::fclose(f);
    return ok;
}

namespace {
// Looks up the track's number, not its position in the table; the first match wins. The queries
// below return 0 for an unknown track, which for a start cannot be told from a real LBA 0.
const DiscTrack* find_track(const DiscImage* img, uint32_t number) {
    if (!img) return nullptr;
    for (const DiscTrack& t : img->tracks)
        if (t.number == number) return &t;
    return nullptr;
}
}  // namespace

uint32_t disc_image_track_count(const DiscImage* img) {
    return img ? uint32_t(img->tracks.size()) : 0;
}

uint32_t disc_image_track_start(const DiscImage* img, uint32_t track) {
    const DiscTrack* t = find_track(img, track);
    return t ? t->start : 0;
}

uint32_t disc_image_track_start2(const DiscImage* img, uint32_t track) {
    const DiscTrack* t = find_track(img, track);
    return t ? t->pregap_start : 0;
}

uint8_t disc_image_track_is_audio(const DiscImage* img, uint32_t track) {
    const DiscTrack* t = find_track(img, track);
    return t ? t->audio : 0;
}

uint32_t disc_image_leadout(const DiscImage* img) {
    if (!img || !img->is_open) return 0;
    // The CHD path leaves img->leadout at 0 and keeps its own value in ChdState.
    if (img->chd) return disc_chd_leadout(img->chd);
    return img->leadout;
}

uint8_t disc_image_is_open(const DiscImage* img) { return img ? img->is_open : 0; }
std::string disc_image_volume_id(const DiscImage* img) { return img ? img->volume_id : std::string(); }
std::string disc_image_path(const DiscImage* img) { return img ? img->path : std::string(); }

// An extent at LBA 22 with 2048 bytes packs to 0x0000080000000016.
uint64_t disc_image_root_extent(const DiscImage* img) {
    if (!img) return 0;
    return uint64_t(img->root_dir_lba) | uint64_t(img->root_dir_size) << 32;
}

const SectorRange* disc_image_find_range(const DiscImage* img, uint32_t lba) {
    if (!img) return nullptr;
    // Ranges are ascending and contiguous: the last one starting at or before the LBA is the
    // only candidate.
    size_t lo = 0, hi = img->ranges.size();
    // Ends with lo one past the candidate. With ranges starting at 0, 400 and 550, LBA 420 gives
    // lo = 2 and so picks the range at 400. A CHD image has no ranges here and gets null.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (img->ranges[mid].first_lba <= lba) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return nullptr;
    const SectorRange& r = img->ranges[lo - 1];
    return (lba - r.first_lba < r.count) ? &r : nullptr;
}

bool path_has_extension(const std::string& path, const char* ext) {
    if (!ext) return false;
    size_t name_at = path.find_last_of("/\\");
    name_at = (name_at == std::string::npos) ? 0 : name_at + 1;
    size_t dot = path.find_last_of('.');
    // A dot in a folder name does not count: "dir.v1/game" has no extension, and neither has a
    // file named just ".cue". ext must include its dot.
    if (dot == std::string::npos || dot < name_at || dot == name_at) return false;
    std::string have = path.substr(dot);
    return have.size() == std::strlen(ext) && ascii_upper(have) == ascii_upper(ext);
}
