// ISO9660 directory walking on an open DiscImage. Records are bounds-checked against the
// directory buffer; a record whose identifier runs past its own length is skipped.
#include "runtime/cdrom/iso9660.h"

#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_path.h"
#include "runtime/cdrom/disc_sector.h"

#include <cstring>

namespace {

constexpr uint32_t kSector = 2048;
// A directory larger than this is not one a PlayStation disc carries (the console's own file
// system reads a single sector); such an extent is refused instead of being buffered.
constexpr uint32_t kMaxDirBytes = 1u << 20;

}  // namespace

uint32_t iso_read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// out is written only after all the length checks pass, so a false return leaves it unchanged.
bool iso_parse_dir_record(const uint8_t* rec, size_t avail, IsoDirEntry* out) {
    if (!rec || !out || avail < 33) return false;
    size_t len = rec[0];
    if (len <= 32 || len > avail) return false;
    size_t idlen = rec[32];
    // The identifier starts at offset 33 and must end inside the record: "FILE.DAT;1" has 10
    // characters, so len must be at least 43. The name stored is "FILE.DAT".
    if (idlen == 0 || 33 + idlen > len) return false;
    const char* id = reinterpret_cast<const char*>(rec + 33);
    // ISO9660 names a directory itself with the single byte 0 and its parent with the single byte
    // 1.
    if (idlen == 1 && id[0] == 0) out->name = ".";
    else if (idlen == 1 && id[0] == 1) out->name = "..";
    else {
        size_t n = 0;
        while (n < idlen && id[n] != ';') n++;
        out->name.assign(id, n);
    }
    // The format stores both numbers twice, little-endian first; only that first half is read.
    out->lba = iso_read_le32(rec + 2);
    out->size = iso_read_le32(rec + 10);
    out->is_dir = (rec[25] & 0x02) ? 1 : 0;
    return true;
}

std::vector<IsoDirEntry> iso_read_directory(DiscImage* img, uint32_t lba, uint32_t size) {
    std::vector<IsoDirEntry> out;
    if (!img || size == 0 || lba == 0 || !img->is_open || size > kMaxDirBytes) return out;
    // Rounds up, so 2049 bytes take 2 sectors. The size limit checked above keeps the addition
    // from wrapping.
    uint32_t sectors = (size + kSector - 1) / kSector;
    // The sum is made in 64 bits, so an lba near the 32-bit limit cannot wrap and pass the test.
    if (uint64_t(lba) + sectors > disc_image_leadout(img)) return out;
    std::vector<uint8_t> buf(size_t(sectors) * kSector);
    for (uint32_t i = 0; i < sectors; i++)
        if (!disc_image_read_2048(img, lba + i, buf.data() + size_t(i) * kSector)) return out;

    size_t c = 0;
    while (c < size) {
        size_t r = buf[c];
        // Records do not cross sectors, so a zero length byte means padding: at c = 2000 the walk
        // moves on to 2048. A zero at the very start of a sector ends the listing.
        if (r == 0) {
            if (c % kSector == 0) break;
            c = (c / kSector + 1) * kSector;  // rest of the sector is padding
            continue;
        }
        size_t rec = c;
        // Advancing before the parse guarantees progress when a damaged record is skipped.
        c += r;
        if (c > buf.size()) break;
        IsoDirEntry e;
        if (!iso_parse_dir_record(buf.data() + rec, r, &e)) continue;
        if (e.name == "." || e.name == "..") continue;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<IsoDirEntry> iso_resolve_path(DiscImage* img, const std::string& dir) {
    if (!img || !img->is_open) return {};
    std::vector<IsoDirEntry> root = iso_read_directory(img, img->root_dir_lba, img->root_dir_size);
    if (dir.empty()) return root;
    const std::string want = ascii_upper(dir);
    // A subdirectory recorded with size 0 is read as one sector, because iso_read_directory
    // returns nothing for size 0.
    for (const IsoDirEntry& e : root)
        if (e.is_dir && ascii_upper(e.name) == want) return iso_read_directory(img, e.lba, e.size ? e.size : kSector);
    return {};
}

bool disc_image_find_file(DiscImage* img, const std::string& path, IsoDirEntry* out) {
    if (!img || !img->is_open) return false;
    // Splits at the first '/', or at the first '\' when there is no '/'. For "/FILE" the directory
    // part is empty, which selects the root.
    size_t d = path.find('/');
    if (d == std::string::npos) d = path.find('\\');
    std::vector<IsoDirEntry> list;
    std::string name;
    if (d == std::string::npos) {
        list = iso_resolve_path(img, std::string());
        name = path;
    } else {
        list = iso_resolve_path(img, path.substr(0, d));
        name = path.substr(d + 1);
    }
    const std::string want = ascii_upper(name);
    for (const IsoDirEntry& e : list)
        if (ascii_upper(e.name) == want) {
            if (out) *out = e;
            return true;
        }
    return false;
}

size_t disc_image_read_file(DiscImage* img, const std::string& path, void* dst, size_t max) {
    if (!dst) return 0;
    IsoDirEntry e;
    if (!disc_image_find_file(img, path, &e)) return 0;
    size_t n = max < e.size ? max : e.size;
    uint8_t* p = static_cast<uint8_t*>(dst);
    uint8_t sec[kSector];
    size_t copied = 0;
    // Each sector goes through sec, so a partial last one cannot overrun dst: 3000 bytes are
    // copied as 2048 and then 952. A failed read ends the loop and the shorter count is returned.
    for (size_t i = 0; copied < n; i++) {
        if (uint64_t(e.lba) + i > 0xFFFFFFFFu || !disc_image_read_2048(img, uint32_t(e.lba + i), sec)) break;
        size_t take = n - copied < kSector ? n - copied : kSector;
        std::memcpy(p + copied, sec, take);
        copied += take;
    }
    return copied;
}

// 0 stands for a missing file as well as an empty one.
uint32_t disc_image_file_size(DiscImage* img, const std::string& path) {
    IsoDirEntry e;
    return disc_image_find_file(img, path, &e) ? e.size : 0;
}
