#include "mods/mod_disc_files.h"

#include "mods/mod_runtime_seams.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/iso9660.h"

namespace {

struct OpenImage {
    DiscImage img;
    OpenImage() { disc_image_init(&img); }
    ~OpenImage() { disc_image_close(&img); }
};

enum class Find { Found, NoDisc, CannotOpen, NotFound };

// Opens the session's disc and finds a file (not a directory) by name.
Find find_file(OpenImage& disc, const std::string& name, IsoDirEntry* entry) {
    const std::string path = mod_session_disc_path();
    if (path.empty()) return Find::NoDisc;
    if (!disc_image_open(&disc.img, path)) return Find::CannotOpen;
    if (!disc_image_find_file(&disc.img, name, entry) || entry->is_dir) return Find::NotFound;
    return Find::Found;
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
    IsoDirEntry e;
    switch (find_file(disc, name, &e)) {
    case Find::NoDisc: return fail("no disc mounted");
    case Find::CannotOpen: return fail("cannot open disc");
    case Find::NotFound: return fail("not found on the disc");
    case Find::Found: break;
    }
    if (e.size == 0 || e.size > kDiscFileMaxBytes || (max_bytes != 0 && e.size > max_bytes))
        return fail("unsupported size " + std::to_string(e.size));
    const uint32_t sectors = (e.size + 2047) / 2048;
    out.assign(size_t(sectors) * 2048, 0);
    for (uint32_t i = 0; i < sectors; ++i) {
        const uint64_t lba = uint64_t(e.lba) + i;
        if (lba > 0xFFFFFFFFu || !disc_image_read_2048(&disc.img, uint32_t(lba), out.data() + size_t(i) * 2048))
            return fail("unreadable sector " + std::to_string(lba));
    }
    *first_lba = int32_t(e.lba);
    *byte_size = e.size;
    return true;
}

}  // namespace

bool disc_read_file(const char* name, uint32_t max_bytes, std::vector<uint8_t>& out, int32_t* first_lba,
                    uint32_t* byte_size, std::string* error) {
    out.clear();
    int32_t lba_sink = 0;
    uint32_t size_sink = 0;
    if (first_lba == nullptr) first_lba = &lba_sink;
    if (byte_size == nullptr) byte_size = &size_sink;
    *first_lba = 0;
    *byte_size = 0;
    try {
        return read_file(name, max_bytes, out, first_lba, byte_size, error);
    } catch (const std::exception& ex) {
        if (error) *error = std::string(name ? name : "") + ": " + ex.what();
    } catch (...) {
    }
    out.clear();
    *first_lba = 0;
    *byte_size = 0;
    return false;
}

bool disc_file_locate(const char* name, int32_t* first_lba, uint32_t* byte_size) {
    if (first_lba) *first_lba = 0;
    if (byte_size) *byte_size = 0;
    if (name == nullptr || name[0] == '\0' || first_lba == nullptr || byte_size == nullptr) return false;
    try {
        OpenImage disc;
        IsoDirEntry e;
        if (find_file(disc, name, &e) != Find::Found) return false;
        if (e.size == 0 || e.size > kDiscFileMaxBytes) return false;
        *first_lba = int32_t(e.lba);
        *byte_size = e.size;
        return true;
    } catch (...) {
        return false;
    }
}
