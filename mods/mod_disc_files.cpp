/*
 * Reads files from the mounted disc image through its ISO 9660 directory tree, with mod patches
 * applied to each sector on the way. Directory sectors and file data both go through
 * disc_read_user_sector, so a patch can change where a file is found as well as what it contains.
 * The three file functions at the end share the lookup and the size rule, and each call opens the
 * image anew and closes it on return. They report failure by returning false, and catch exceptions
 * instead of passing them on.
 */
#include "mods/mod_disc_files.h"

#include <cstring>
#include <exception>

#include "mods/derived_disc.h"
#include "mods/mod_runtime.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"

namespace {

constexpr uint32_t kSector = 2048;

// Ties the image to a scope, so that early returns and exceptions also close it.
struct OpenImage {
    DiscImage img;
    OpenImage() { disc_image_init(&img); }
    ~OpenImage() { disc_image_close(&img); }
};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

struct Entry {
    uint32_t lba = 0, size = 0;
    bool dir = false;
};

enum class Scan { Found, Missing, Broken };

// Looks for the upper-cased name among the records of one directory sector.
Scan scan_sector(const uint8_t* sector, const std::string& name, Entry* found) {
    size_t at = 0;
    while (at < kSector) {
        const uint8_t len = sector[at];
        // A zero length ends the records of this sector, not of the directory: records never cross
        // a sector boundary, and the caller goes on with the next sector.
        if (len == 0) break;
        // A record has 33 fixed bytes and at least one name byte. Refusing shorter lengths also
        // guarantees that the loop advances.
        if (len < 34 || at + len > kSector) return Scan::Broken;
        const uint8_t name_len = sector[at + 32];
        if (33u + name_len > len) return Scan::Broken;
        const uint8_t* id = sector + at + 33;
        // The one-byte names 0 and 1 are the directory itself and its parent.
        const bool self_or_parent = name_len == 1 && (id[0] == 0 || id[0] == 1);
        if (!self_or_parent) {
            // The comparison stops at the version suffix, so a record named GAME.DAT;1 matches
            // GAME.DAT. The name looked for must therefore carry no suffix.
            size_t n = 0;
            while (n < name_len && id[n] != ';') ++n;
            bool same = n == name.size();
            for (size_t k = 0; same && k < n; ++k) same = upper(char(id[k])) == name[k];
            if (same) {
                // Location and size are stored in both byte orders; offsets 2 and 10 hold the
                // little-endian copies.
                found->lba = le32(sector + at + 2);
                found->size = le32(sector + at + 10);
                found->dir = (sector[at + 25] & 0x02) != 0;
                return Scan::Found;
            }
        }
        at += len;
    }
    return Scan::Missing;
}

enum class Find { Found, NoDisc, CannotOpen, NotFound };

// Opens the mounted disc and finds a file (not a directory) by name.
Find find_file(OpenImage& disc, const char* name, Entry* entry) {
    const ModRuntime& rt = mod_runtime();
    // A derived disc, when there is one, takes the place of the stock disc.
    const std::string path = (rt.derived_disc_path.empty() ? rt.stock_disc_path : rt.derived_disc_path).string();
    if (path.empty()) return Find::NoDisc;
    if (!disc_image_open(&disc.img, path)) return Find::CannotOpen;
    bool dir = false;
    if (!iso9660_find(&disc.img, name, &entry->lba, &entry->size, &dir) || dir) return Find::NotFound;
    return Find::Found;
}

bool size_ok(uint32_t size, uint32_t max_bytes) {
    // Empty files are refused along with oversized ones; a max_bytes of 0 leaves only the general
    // limit.
    return size != 0 && size <= kDiscFileMaxBytes && (max_bytes == 0 || size <= max_bytes);
}

bool read_file(const char* name, uint32_t max_bytes, std::vector<uint8_t>& out, int32_t* first_lba,
               uint32_t* byte_size, std::string* error) {
    const std::string who = std::string(name ? name : "") + ": ";
    auto fail = [&](const std::string& why) {
        if (error) *error = who + why;
        out.clear();
        return false;
    };
    if (name == nullptr || name[0] == '\0') return fail("not found on the disc");
    OpenImage disc;
    Entry e;
    switch (find_file(disc, name, &e)) {
    case Find::NoDisc: return fail("no disc mounted");
    case Find::CannotOpen: return fail("cannot open disc");
    case Find::NotFound: return fail("not found on the disc");
    case Find::Found: break;
    }
    *first_lba = int32_t(e.lba);
    *byte_size = e.size;
    if (!size_ok(e.size, max_bytes)) return fail("unsupported size " + std::to_string(e.size));
    // Rounds up to whole sectors: 5000 bytes need 3, so out becomes 6144 bytes long. It is not
    // trimmed afterwards, and byte_size tells the caller where the file ends.
    const uint32_t sectors = (e.size + kSector - 1) / kSector;
    out.assign(size_t(sectors) * kSector, 0);
    for (uint32_t i = 0; i < sectors; ++i) {
        // The sum is kept in 64 bits so that a corrupt start sector cannot wrap round to the
        // beginning of the disc.
        const uint64_t lba = uint64_t(e.lba) + i;
        if (lba > 0xFFFFFFFFu || !disc_read_user_sector(&disc.img, uint32_t(lba), out.data() + size_t(i) * kSector)) {
            *first_lba = 0;
            *byte_size = 0;
            return fail("unreadable sector " + std::to_string(lba));
        }
    }
    return true;
}

}  // namespace

// Delivers the 2048 user bytes of one sector, preferring the raw 2352-byte frame and falling back
// to a plain 2048-byte read. The out buffer may already be filled when the answer is false.
bool disc_read_user_sector(DiscImage* disc, uint32_t lba, uint8_t* out) {
    uint8_t frame[2352];
    if (disc_image_read_2352(disc, lba, frame)) {
        const uint8_t mode = frame[15];
        // Byte 15 is the sector mode. In mode 2, bit 0x20 of byte 18 marks form 2, whose payload
        // is not a 2048-byte block, so such sectors are refused.
        if (mode != 1 && !(mode == 2 && (frame[18] & 0x20) == 0)) return false;
        disc_patch_sector(lba, 1, frame, sizeof frame);
        // User data follows 16 bytes of sync and header in mode 1; mode 2 adds an 8-byte
        // subheader, hence 24. Patches to the full frame must be applied before this copy to reach
        // the caller.
        std::memcpy(out, frame + (mode == 1 ? 16 : 24), kSector);
        if (mode == 1) disc_patch_sector(lba, 0, out, kSector);
    } else {
        if (!disc_image_read_2048(disc, lba, out)) return false;
        disc_patch_sector(lba, 0, out, kSector);
    }
    return !mod_runtime().disc_overlay_disabled;
}

bool iso9660_find(DiscImage* disc, const std::string& path, uint32_t* lba, uint32_t* size, bool* is_directory) {
    uint8_t sector[kSector];
    if (!disc_read_user_sector(disc, 16, sector)) return false;
    // Sector 16 must hold the primary volume descriptor, type 1 with the CD001 mark; its root
    // directory record starts at byte 156.
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    Entry cur{le32(sector + 156 + 2), le32(sector + 156 + 10), true};
    size_t i = 0;
    // Both slashes separate parts and empty parts are skipped, so \DATA\MAP.BIN looks up DATA and
    // then MAP.BIN. An empty path yields the root directory. The outputs are written only on
    // success.
    while (i <= path.size()) {
        size_t j = path.find_first_of("/\\", i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        // A further part after a plain file cannot be resolved.
        if (!cur.dir) return false;
        for (char& c : part) c = upper(c);
        const uint32_t count = uint32_t((uint64_t(cur.size) + kSector - 1) / kSector);
        if (count == 0) return false;
        Entry next;
        Scan found = Scan::Missing;
        // The search ends at the first match or at the first malformed record; a malformed one
        // fails the whole lookup.
        for (uint32_t s = 0; s < count && found == Scan::Missing; ++s) {
            const uint64_t at = uint64_t(cur.lba) + s;
            if (at > 0xFFFFFFFFu || !disc_read_user_sector(disc, uint32_t(at), sector)) return false;
            found = scan_sector(sector, part, &next);
        }
        if (found != Scan::Found) return false;
        cur = next;
    }
    *lba = cur.lba;
    *size = cur.size;
    *is_directory = cur.dir;
    return true;
}

bool disc_read_file(const char* name, uint32_t max_bytes, std::vector<uint8_t>& out, int32_t* first_lba,
                    uint32_t* byte_size, std::string* error) {
    out.clear();
    int32_t lba_sink = 0;
    uint32_t size_sink = 0;
    // Local sinks stand in for outputs the caller left out, so the reader can write them without
    // testing.
    if (first_lba == nullptr) first_lba = &lba_sink;
    if (byte_size == nullptr) byte_size = &size_sink;
    *first_lba = 0;
    *byte_size = 0;
    try {
        return read_file(name, max_bytes, out, first_lba, byte_size, error);
    } catch (const std::exception& ex) {
        if (error) *error = std::string(name ? name : "") + ": " + ex.what();
    }
    out.clear();
    return false;
}

bool disc_file_locate(const char* name, int32_t* first_lba, uint32_t* byte_size) {
    if (first_lba) *first_lba = 0;
    if (byte_size) *byte_size = 0;
    if (name == nullptr || name[0] == '\0' || first_lba == nullptr || byte_size == nullptr) return false;
    try {
        OpenImage disc;
        Entry e;
        if (find_file(disc, name, &e) != Find::Found || !size_ok(e.size, 0)) return false;
        *first_lba = int32_t(e.lba);
        *byte_size = e.size;
        return true;
    } catch (...) {
        return false;
    }
}

bool disc_file_read_into(const char* name, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    if (length) *length = 0;
    if (name == nullptr || name[0] == '\0' || length == nullptr || (buffer == nullptr && capacity != 0)) return false;
    try {
        OpenImage disc;
        Entry e;
        if (find_file(disc, name, &e) != Find::Found || !size_ok(e.size, 0)) return false;
        // A null buffer with capacity 0 asks for the size alone, letting a caller allocate before
        // a second call.
        if (buffer == nullptr) {
            *length = e.size;
            return true;
        }
        // A buffer that is too small is refused before any byte is written to it.
        if (capacity < e.size) return false;
        uint8_t sector[kSector];
        for (uint32_t done = 0, i = 0; done < e.size; ++i) {
            const uint64_t lba = uint64_t(e.lba) + i;
            if (lba > 0xFFFFFFFFu || !disc_read_user_sector(&disc.img, uint32_t(lba), sector)) return false;
            // Sectors pass through a local buffer because the last one may be partial: 5000 bytes
            // are copied as 2048, 2048 and 904. If a later sector fails, earlier bytes remain in
            // the buffer but length stays 0.
            const uint32_t n = e.size - done < kSector ? e.size - done : kSector;
            std::memcpy(buffer + done, sector, n);
            done += n;
        }
        *length = e.size;
        return true;
    } catch (...) {
        return false;
    }
}
