#include "mods/donor_media.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/fs.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/hash.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

namespace {

[[noreturn]] void refuse(const char* message) { throw std::runtime_error(message); }

bool digest_text_ok(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

struct StreamCloser {
    std::FILE* f;
    ~StreamCloser() {
        if (f) std::fclose(f);
    }
};

// Reads the whole file into bytes, which already has the declared size.
void read_donor_file(const fs::path& path, std::vector<uint8_t>& bytes) {
    StreamCloser file{fs_open_read(path.string())};
    if (!file.f) refuse("cannot read complete donor file");
    if (std::fread(bytes.data(), 1, bytes.size(), file.f) != bytes.size()) refuse("cannot read complete donor file");
    // The file may have grown since its size was checked: the digest would then describe
    // only a prefix of what the player selected.
    if (std::fgetc(file.f) != EOF) refuse("cannot read complete donor file");
}

// ROM dumps come in three byte orders; the digest names the big-endian one (80 37 12 40).
void normalise_n64_rom(std::vector<uint8_t>& rom) {
    const uint8_t* b = rom.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return;
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
        for (size_t i = 0; i + 1 < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
        return;
    }
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
        for (size_t i = 0; i + 3 < rom.size(); i += 4) {
            std::swap(rom[i], rom[i + 3]);
            std::swap(rom[i + 1], rom[i + 2]);
        }
        return;
    }
    refuse("unrecognized N64 ROM byte order");
}

void load_file_donor(const fs::path& path, const std::string& format, uint64_t size, std::vector<uint8_t>& bytes) {
    if (fs::file_size(path) != size) refuse("donor file size does not match");   // throws when unexaminable
    const bool rom = format == "n64-rom";
    if (rom && (size < 64 || size > 0x4000000 || size % 4 != 0)) refuse("invalid N64 ROM size");
    bytes.resize(size);
    read_donor_file(path, bytes);
    if (rom) normalise_n64_rom(bytes);
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct DiscCloser {
    DiscImage* disc;
    ~DiscCloser() { disc_image_close(disc); }
};

void load_disc_donor(const fs::path& path, uint64_t size, std::vector<uint8_t>& bytes) {
    DiscImage disc;
    disc_image_init(&disc);
    DiscCloser closer{&disc};
    if (!disc_image_open(&disc, path.string())) refuse("cannot open donor disc");

    uint8_t pvd[2048];
    donor_volume_read(disc, 16, pvd);
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 || pvd[128] != 0x00 ||
        pvd[129] != 0x08 || pvd[130] != 0x08 || pvd[131] != 0x00)
        refuse("donor disc is not a 2048-byte ISO9660 volume");

    // The data track ends where track 2's region (its pregap included) begins.
    const uint64_t n = disc_image_track_count(&disc) >= 2 ? disc_image_track_start2(&disc, 2)
                                                          : disc_image_leadout(&disc);
    const uint32_t volume = le32(pvd + 80);
    if (disc_image_track_is_audio(&disc, 1) || disc_image_track_start(&disc, 1) != 0 || volume != be32(pvd + 84) ||
        volume < n || n < 17 || n * 2048 != size)
        refuse("donor data-track size does not match");

    bytes.resize(size);
    for (uint64_t lba = 0; lba < n; ++lba) donor_volume_read(disc, int32_t(lba), bytes.data() + lba * 2048);
}

}  // namespace

void donor_volume_read(DiscImage& disc, int32_t lba, uint8_t* dst) {
    uint8_t frame[2352];
    if (lba >= 0 && disc_image_read_2352(&disc, uint32_t(lba), frame)) {
        if (frame[15] == 1) {
            std::memcpy(dst, frame + 16, 2048);
        } else if (frame[15] == 2) {
            std::memcpy(dst, frame + 24, 2048);
        } else {
            refuse("donor volume contains a non-data sector");
        }
        return;
    }
    // Images that keep only user data have no frame to read.
    if (lba < 0 || !disc_image_read_2048(&disc, uint32_t(lba), dst)) refuse("cannot read donor volume sector");
}

bool donor_media_verify(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                        DonorMedia& media_out, std::string* error_out) {
    media_out.reset();
    if (error_out) error_out->clear();
    try {
        if (size == 0 || size > kDonorMaxBytes || !digest_text_ok(sha256)) refuse("invalid donor size or SHA-256");
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        if (format == "file" || format == "n64-rom") {
            load_file_donor(path, format, size, *bytes);
        } else if (format == "psx-disc") {
            load_disc_donor(path, size, *bytes);
        } else {
            refuse("unsupported donor media format");
        }
        uint8_t digest[32];
        hash_buffer_sha256(bytes->data(), bytes->size(), digest);
        if (::sha256_hex(digest) != sha256) refuse("donor SHA-256 does not match");
        media_out = std::move(bytes);
        return true;
    } catch (const std::exception& e) {
        if (error_out) *error_out = e.what();
        return false;
    }
}

}  // namespace TanveliskV4
