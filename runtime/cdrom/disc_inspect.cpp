// Disc inspection before boot: TOC fingerprint, ISO9660 header, boot serial and region,
// optional whole-image CRC-32, and the netplay requirements.
#include "runtime/cdrom/disc_inspect.h"

#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_mount.h"
#include "runtime/cdrom/disc_path.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/hash.h"
#include "runtime/cdrom/iso9660.h"

#include "platform/fs.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Gathers facts about a disc into one DiscInspection. disc_inspect first mounts the image through
// DiscImage for the TOC fingerprint and the SYSTEM.CNF serial, then makes a second pass for the
// header, the serial search and the optional CRC: inspect_chd reads decoded sectors, inspect_file
// reads the data file's bytes directly. Problems end up in the message and flags of the record,
// and a later step may replace an earlier message. The netplay check runs last because it judges
// the TOC fields filled in before it.
constexpr size_t kScanBytes = 16u << 20;   // serial search window of a plain image
// 8192 sectors of 2048 bytes are also 16 MiB, but of user data only. In a raw file, kScanBytes
// covers about 7133 sectors because each takes 2352 bytes.
constexpr uint32_t kScanSectors = 8192;    // serial search window of a CHD
constexpr size_t kChunk = 1u << 20;

// Stricter than disc_image_read_pvd, as the descriptor version in byte 6 must be 1 too.
bool is_pvd(const uint8_t* sec) {
    return sec[0] == 1 && std::memcmp(sec + 1, "CD001", 5) == 0 && sec[6] == 1;
}

// Only trailing spaces and tabs go, so an id with inner spaces differs from the one in DiscImage.
std::string pvd_volume_id(const uint8_t* sec) {
    std::string v(reinterpret_cast<const char*>(sec + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

// This text is hashed into the fingerprint that netplay peers' requirements are compared with, so
// changing a single character of the format invalidates every stored fingerprint. Tracks are asked
// for by number from 1 to track_count; a number the disc lacks is written with zeros.
std::string toc_text(const DiscImage* img, int32_t track_count, uint32_t leadout) {
    std::string t = "tanvelisk-toc-v1\n";
    t += "tracks=" + std::to_string(track_count) + "\n";
    t += "leadout=" + std::to_string(leadout) + "\n";
    for (int32_t i = 1; i <= track_count; i++) {
        uint32_t n = uint32_t(i);
        t += "t=" + std::to_string(i) + ",a=" + std::to_string(disc_image_track_is_audio(img, n) ? 1 : 0) +
             ",start=" + std::to_string(disc_image_track_start(img, n)) +
             ",pregap=" + std::to_string(disc_image_track_start2(img, n)) + "\n";
    }
    return t;
}

void match_serial(DiscInspection& r, const std::string& expected, const uint8_t* data, size_t len) {
    const std::string E = ascii_upper(expected);
    std::string A = E;
    // Rewrites the serial into its boot file name form: "SLUS-00123" becomes "SLUS_001.23". A
    // serial of another shape is searched for only as given.
    if (E.size() == 10 && E[4] == '-') A = E.substr(0, 4) + "_" + E.substr(5, 3) + "." + E.substr(8, 2);
    if (!E.empty() && E.size() <= len && disc_buffer_contains(data, len, E)) r.serial_matched = 1;
    else if (disc_buffer_contains(data, len, A)) r.serial_matched = 1;
    else if (!r.serial.empty() && r.serial == E) r.serial_matched = 1;
    else r.serial_matched = 0;
}

void set_region(DiscInspection& r, const std::string& expected) {
    r.region = disc_serial_region(r.serial.empty() ? expected : r.serial);
}

void inspect_chd(DiscInspection& r, const std::string& mount_path, const std::string& expected,
                 uint32_t expected_crc, bool compute_crc) {
    DiscImage img;
    if (!disc_image_open(&img, mount_path)) {
        r.message = "Could not open or decode the CHD disc image.";
        return;
    }
    r.file_opened = 1;
    uint8_t sec[2048];
    if (!disc_image_read_2048(&img, 16, sec) || !is_pvd(sec)) {
        r.message = "No ISO9660 CD001 header was found in the CHD data track.";
        r.region = disc_serial_region(expected);
        return;
    }
    r.iso_header_found = 1;
    r.volume_id = pvd_volume_id(sec);
    uint32_t leadout = disc_image_leadout(&img);
    uint32_t n = leadout < kScanSectors ? leadout : kScanSectors;
    std::vector<uint8_t> buf(size_t(n) * 2048);
    bool scanned = true;
    // Sectors are packed back to back as user data, so text that crosses a sector boundary is
    // still found in one piece.
    for (uint32_t i = 0; i < n && scanned; i++) scanned = disc_image_read_2048(&img, i, buf.data() + size_t(i) * 2048);
    // A read error skips the serial search but not the region or the CRC that follow.
    if (!scanned) {
        r.message = "The CHD header is present, but its data track could not be scanned.";
    } else {
        if (r.serial.empty()) r.serial = disc_parse_system_cnf(buf.data(), buf.size());
        if (!expected.empty()) match_serial(r, expected, buf.data(), buf.size());
    }
    set_region(r, expected);
    if (compute_crc) {
        // The CRC covers a 2352-byte frame for each LBA below the lead-out, including pregaps the
        // CHD does not store. inspect_file hashes the data file as it lies on disk, so the two can
        // differ for the same disc.
        uint32_t crc = 0xFFFFFFFFu;
        uint8_t frame[2352];
        for (uint32_t lba = 0; lba < leadout; lba++) {
            if (!disc_image_read_2352(&img, lba, frame)) {
                r.crc_computed = 0;
                r.message = "The CHD opened, but a raw sector could not be decoded.";
                return;
            }
            crc = crc32_update(crc, frame, sizeof frame);
        }
        r.image_crc32 = ~crc;
        r.crc_computed = 1;
        if (r.crc_check) r.crc_matched = (expected_crc == r.image_crc32) ? 1 : 0;
    }
}

// Closes the stream on the early returns of inspect_file. It owns the pointer and must not be
// copied, or the stream would be closed twice.
struct FileCloser {
    std::FILE* f;
    ~FileCloser() { if (f) std::fclose(f); }
};

// A short read counts as failure and may leave out partly overwritten.
bool read_exact(std::FILE* f, uint64_t offset, uint8_t* out, size_t len) {
    std::clearerr(f);
    if (fseeko(f, off_t(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, len, f) == len;
}

// Plain, BIN or cue data file. False when the netplay check is to be skipped.
void inspect_file(DiscInspection& r, const DiscMountChoice& choice, const std::string& expected,
                  uint32_t expected_crc, bool compute_crc) {
    FileCloser file{fs_open_read(choice.data_path)};
    uint64_t size = 0;
    if (file.f && fseeko(file.f, 0, SEEK_END) == 0) {
        off_t end = ftello(file.f);
        if (end >= 0) size = uint64_t(end);
    }
    if (!file.f) {
        r.message = !choice.message.empty() ? choice.message
                                            : "Could not open the disc image or its CUE-referenced BIN file.";
        return;
    }
    r.file_opened = 1;

    uint8_t sec[2048];
    bool found = false;
    // 39704 is 37656 + 2048, the end of the descriptor in a raw Mode 2 image. Frame 16 starts at
    // 16 x 2352 = 37632.
    if (size >= 39704) {
        // LBA 16 of a raw image: Mode 2 user data at byte 24 of the frame, Mode 1 at byte 16.
        uint8_t head[16];
        static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        uint64_t at = 37656;
        if (read_exact(file.f, 37632, head, sizeof head) && std::memcmp(head, sync, 12) == 0 && head[15] == 1)
            at = 37648;
        found = read_exact(file.f, at, sec, sizeof sec) && is_pvd(sec);
    }
    // Tried second for images of 2048-byte sectors, where LBA 16 lies at 16 x 2048 = 32768 and
    // ends at 34816.
    if (!found && size >= 34816) found = read_exact(file.f, 32768, sec, sizeof sec) && is_pvd(sec);
    if (!found) {
        r.message = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        r.region = disc_serial_region(expected);
        return;
    }
    r.iso_header_found = 1;
    r.volume_id = pvd_volume_id(sec);

    size_t scan = size < kScanBytes ? size_t(size) : kScanBytes;
    std::vector<uint8_t> buf(scan);
    if (!read_exact(file.f, 0, buf.data(), scan)) {
        r.message = "The ISO header is present, but the image could not be scanned.";
    } else {
        // A serial read from SYSTEM.CNF during the TOC pass is kept; the raw scan only fills a
        // gap.
        if (r.serial.empty()) r.serial = disc_parse_system_cnf(buf.data(), buf.size());
        if (!expected.empty()) match_serial(r, expected, buf.data(), buf.size());
    }
    set_region(r, expected);

    if (compute_crc) {
        std::clearerr(file.f);
        uint32_t crc = 0xFFFFFFFFu;
        // Reads in 1 MiB pieces, so memory use does not grow with the image. Only the file at
        // data_path is covered, not the other track files of a cue.
        std::vector<uint8_t> chunk(kChunk);
        if (fseeko(file.f, 0, SEEK_SET) == 0) {
            for (;;) {
                size_t n = std::fread(chunk.data(), 1, chunk.size(), file.f);
                if (n == 0) break;
                crc = crc32_update(crc, chunk.data(), n);
                if (std::ferror(file.f)) break;
            }
        }
        r.image_crc32 = ~crc;
        r.crc_computed = 1;
        if (r.crc_check) r.crc_matched = (expected_crc == r.image_crc32) ? 1 : 0;
    }
}

}  // namespace

DiscInspection disc_inspect(const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                            bool compare_crc, bool compute_crc, const NetplayDiscRequirements* requirements) {
    DiscInspection r;
    r.serial_expected = expected_serial.empty() ? 0 : 1;
    r.crc_check = compare_crc ? 1 : 0;
    DiscMountChoice choice = disc_mount_resolve(path);
    r.is_cue = choice.is_cue;
    r.fell_back = choice.fell_back;
    r.switched_to_cue = choice.switched_to_cue;

    {
        // The inner scope closes this image before the second pass opens the disc again.
        DiscImage img;
        if (disc_image_open(&img, choice.mount_path)) {
            r.toc_ok = 1;
            uint8_t sec[2048];
            if (disc_image_read_2048(&img, 16, sec) && is_pvd(sec)) {
                std::vector<uint8_t> cnf(4096);
                size_t n = disc_image_read_file(&img, "SYSTEM.CNF", cnf.data(), cnf.size());
                // n limits the parser to the bytes the read reported, so the zero-filled rest of
                // the buffer is not searched.
                r.serial = disc_parse_system_cnf(cnf.data(), n);
            }
            uint32_t tracks = disc_image_track_count(&img);
            // At least one track is reported, and the upper clamp keeps the conversion to int32_t
            // in range.
            r.track_count = tracks < 1 ? 1 : (tracks > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(tracks));
            r.leadout_lba = disc_image_leadout(&img);
            std::string text = toc_text(&img, r.track_count, r.leadout_lba);
            uint8_t digest[32];
            sha256(text.data(), text.size(), digest);
            r.toc_fingerprint = sha256_hex(digest);
        } else {
            r.message = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        }
    }

    if (path_has_extension(choice.mount_path, ".chd")) {
        inspect_chd(r, choice.mount_path, expected_serial, expected_crc, compute_crc);
        return r;  // no netplay check for CHD images
    }

    inspect_file(r, choice, expected_serial, expected_crc, compute_crc);
    // Without requirements, netplay_ok is touched only when neither the TOC nor the data file
    // could be opened.
    if (requirements) disc_netplay_requirements_check(r, *requirements);
    else if (!r.file_opened && !r.toc_ok) r.netplay_ok = 0;
    return r;
}

// Stops at the first requirement that fails, so the message names just one problem. The TOC test
// has to come first, as the track count, lead-out and fingerprint mean nothing without it. Both
// result fields are reset at the start, so the check can be repeated on the same record with other
// requirements.
void disc_netplay_requirements_check(DiscInspection& r, const NetplayDiscRequirements& req) {
    r.netplay_ok = 1;
    r.netplay_message.clear();
    char buf[160];
    buf[0] = 0;
    if (!r.toc_ok) {
        std::snprintf(buf, sizeof buf, "Disc TOC could not be opened for netplay.");
    } else if (req.require_cue && (r.fell_back || !r.is_cue)) {
        std::snprintf(buf, sizeof buf,
                      "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    } else if (req.required_tracks > 0 && req.required_tracks != r.track_count) {
        std::snprintf(buf, sizeof buf, "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      r.track_count, req.required_tracks);
    } else if (req.has_required_leadout_lba && r.leadout_lba != req.required_leadout_lba) {
        std::snprintf(buf, sizeof buf, "Disc lead-out LBA %u != required %u.", r.leadout_lba, req.required_leadout_lba);
    } else if (!req.required_disc_fp.empty() && req.required_disc_fp != r.toc_fingerprint) {
        std::snprintf(buf, sizeof buf, "Disc TOC fingerprint does not match this build's required dump.");
    } else {
        return;
    }
    r.netplay_ok = 0;
    r.netplay_message = buf;
}

// Only the first four characters count, in either case: "sles-01234" gives PAL. Unknown or shorter
// prefixes give an empty string.
std::string disc_serial_region(const std::string& serial) {
    if (serial.size() < 4) return std::string();
    const std::string p = ascii_upper(serial.substr(0, 4));
    static const char* const ntsc_u[] = {"SCUS", "SLUS", "LSP9"};
    static const char* const pal[] = {"SCES", "SLES", "SCED", "SLED"};
    static const char* const ntsc_j[] = {"SCPS", "SLPS", "SLPM", "SCPM", "ESPM"};
    for (const char* s : ntsc_u) if (p == s) return "NTSC-U";
    for (const char* s : pal) if (p == s) return "PAL";
    for (const char* s : ntsc_j) if (p == s) return "NTSC-J";
    return std::string();
}

// Finds "cdrom:" in any letter case and turns the file name after it into a serial. From
// "cdrom:\SLUS_001.23;1" it takes "SLUS_001.23", strips it to "SLUS00123" and returns
// "SLUS-00123". A name of another shape does not end the search, so the same routine works on a
// small SYSTEM.CNF and on megabytes of image data.
std::string disc_parse_system_cnf(const uint8_t* data, size_t len) {
    if (!data) return std::string();
    static const char key[] = "cdrom:";
    const size_t klen = 6;
    for (size_t i = 0; i + klen < len; i++) {
        size_t k = 0;
        while (k < klen && std::tolower(data[i + k]) == key[k]) k++;
        if (k < klen) continue;
        size_t j = i + klen;
        while (j < len && (data[j] == '\\' || data[j] == '/')) j++;
        std::string got;
        // The limit of 33 characters keeps binary data after a chance match from being collected
        // at length.
        while (j < len && got.size() < 33) {
            uint8_t b = data[j];
            if (b == 0 || b == '\t' || b == '\n' || b == '\r' || b == ' ' || b == ';') break;
            got.push_back(char(b));
            j++;
        }
        // Folders in front of the boot file are dropped, so "EXE\SLUS_001.23" gives the same
        // serial.
        size_t cut = got.find_last_of("\\/");
        if (cut != std::string::npos) got = got.substr(cut + 1);
        std::string alnum;
        for (char c : got)
            if (std::isalnum(static_cast<unsigned char>(c))) alnum.push_back(char(std::toupper(static_cast<unsigned char>(c))));
        // Four letters and five digits are needed; anything after the ninth character is ignored.
        if (alnum.size() > 8) {
            bool ok = true;
            for (int q = 0; q < 4; q++) ok = ok && std::isalpha(static_cast<unsigned char>(alnum[q]));
            for (int q = 4; q < 9; q++) ok = ok && std::isdigit(static_cast<unsigned char>(alnum[q]));
            if (ok) return alnum.substr(0, 4) + "-" + alnum.substr(4, 5);
        }
    }
    return std::string();
}

// Compares bytes exactly, including case, and runs on past zero bytes. The size test up front
// means the loop starts only when the text can fit at least once.
bool disc_buffer_contains(const uint8_t* data, size_t len, const std::string& text) {
    if (!data || text.empty() || text.size() > len) return false;
    const uint8_t first = uint8_t(text[0]);
    for (size_t i = 0; i + text.size() <= len; i++) {
        if (data[i] != first) continue;
        if (std::memcmp(data + i, text.data(), text.size()) == 0) return true;
    }
    return false;
}
