#include "mods/donor_media.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/fs.h"
#include "platform/memory_advice.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/hash.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

namespace {

[[noreturn]] void refuse(const char* message) { throw std::runtime_error(message); }

// Bytes handed to the hash between reads: large enough that the hand-over costs nothing.
constexpr size_t kFillChunk = size_t(4) << 20;

// SHA-256 of the donor buffer computed while the buffer is being filled: a helper thread
// hashes the filled prefix as it grows, so a large donor costs about one read, not a read and
// then a hash. The destructor stops and joins the helper on every path.
class TrailingHash {
public:
    explicit TrailingHash(const uint8_t* data) : data_(data), worker_([this] { run(); }) {}
    ~TrailingHash() {
        close();
        if (worker_.joinable()) worker_.join();
    }
    TrailingHash(const TrailingHash&) = delete;
    TrailingHash& operator=(const TrailingHash&) = delete;

    // The first `filled` bytes of the buffer are final.
    void advance(size_t filled) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            filled_ = filled;
        }
        more_.notify_one();
    }
    // Waits for the hash of everything advanced so far; false when the hash service failed.
    bool finish(uint8_t digest[32]) {
        close();
        worker_.join();
        std::memcpy(digest, digest_, 32);
        return ok_;
    }

private:
    void close() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            closed_ = true;
        }
        more_.notify_one();
    }
    void run() {
        Sha256Stream stream;
        sha256_stream_begin(&stream);
        size_t done = 0;
        for (;;) {
            size_t upto = 0;
            bool last = false;
            {
                std::unique_lock<std::mutex> hold(lock_);
                more_.wait(hold, [&] { return filled_ > done || closed_; });
                upto = filled_;
                last = closed_;
            }
            if (upto > done) sha256_stream_update(&stream, data_ + done, upto - done);
            done = upto;
            if (last) break;
        }
        ok_ = sha256_stream_finish(&stream, digest_);
    }

    const uint8_t* data_;
    std::mutex lock_;
    std::condition_variable more_;
    size_t filled_ = 0;
    bool closed_ = false;
    bool ok_ = false;
    uint8_t digest_[32] = {};
    std::thread worker_;   // last: starts once the fields above exist
};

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

// The buffer at its final size, in large pages where the host has them: a donor of hundreds
// of MiB would otherwise spend more time in page faults than in reading.
void allocate_donor(std::vector<uint8_t>& bytes, uint64_t size) {
    bytes.reserve(size);
    mem_advise_huge_pages(bytes.data(), size);
    bytes.resize(size);
}

// ROM dumps come in three byte orders; the digest names the big-endian one (80 37 12 40).
enum RomOrder { ROM_BIG_ENDIAN, ROM_HALVES_SWAPPED, ROM_WORDS_REVERSED };

RomOrder n64_rom_order(const uint8_t* b) {
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return ROM_BIG_ENDIAN;
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) return ROM_HALVES_SWAPPED;
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) return ROM_WORDS_REVERSED;
    refuse("unrecognized N64 ROM byte order");
}

// Puts n bytes (a multiple of 4) into big-endian order.
void normalise_n64_rom(uint8_t* b, size_t n, RomOrder order) {
    if (order == ROM_HALVES_SWAPPED) {
        for (size_t i = 0; i + 1 < n; i += 2) std::swap(b[i], b[i + 1]);
    } else if (order == ROM_WORDS_REVERSED) {
        for (size_t i = 0; i + 3 < n; i += 4) {
            std::swap(b[i], b[i + 3]);
            std::swap(b[i + 1], b[i + 2]);
        }
    }
}

// Reads the whole file into bytes, allocated at its final size once the size is known to be
// right, and hashes each chunk (a ROM's in big-endian order) while the next is read.
void load_file_donor(const fs::path& path, const std::string& format, uint64_t size, std::vector<uint8_t>& bytes,
                     uint8_t digest[32]) {
    if (fs::file_size(path) != size) refuse("donor file size does not match");   // throws when unexaminable
    const bool rom = format == "n64-rom";
    if (rom && (size < 64 || size > 0x4000000 || size % 4 != 0)) refuse("invalid N64 ROM size");
    StreamCloser file{fs_open_read(path.string())};
    if (!file.f) refuse("cannot read complete donor file");
    allocate_donor(bytes, size);
    TrailingHash hash(bytes.data());
    RomOrder order = ROM_BIG_ENDIAN;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(kFillChunk, bytes.size() - at);
        if (std::fread(bytes.data() + at, 1, n, file.f) != n) refuse("cannot read complete donor file");
        if (rom) {
            if (at == 0) order = n64_rom_order(bytes.data());
            normalise_n64_rom(bytes.data() + at, n, order);
        }
        at += n;
        hash.advance(at);
    }
    // The file may have grown since its size was checked: the digest would then describe
    // only a prefix of what the player selected.
    if (std::fgetc(file.f) != EOF) refuse("cannot read complete donor file");
    if (!hash.finish(digest)) hash_buffer_sha256(bytes.data(), bytes.size(), digest);
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct DiscCloser {
    DiscImage* disc;
    ~DiscCloser() { disc_image_close(disc); }
};

void load_disc_donor(const fs::path& path, uint64_t size, std::vector<uint8_t>& bytes, uint8_t digest[32]) {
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

    allocate_donor(bytes, size);
    TrailingHash hash(bytes.data());
    constexpr uint64_t kChunkSectors = kFillChunk / 2048;
    for (uint64_t lba = 0; lba < n; ++lba) {
        donor_volume_read(disc, int32_t(lba), bytes.data() + lba * 2048);
        if ((lba + 1) % kChunkSectors == 0 || lba + 1 == n) hash.advance((lba + 1) * 2048);
    }
    if (!hash.finish(digest)) hash_buffer_sha256(bytes.data(), bytes.size(), digest);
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
        const bool file = format == "file" || format == "n64-rom";
        if (!file && format != "psx-disc") refuse("unsupported donor media format");
        // One buffer, shared with the plan without a copy.
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        uint8_t digest[32];
        if (file)
            load_file_donor(path, format, size, *bytes, digest);
        else
            load_disc_donor(path, size, *bytes, digest);
        if (::sha256_hex(digest) != sha256) refuse("donor SHA-256 does not match");
        media_out = std::move(bytes);
        return true;
    } catch (const std::exception& e) {
        if (error_out) *error_out = e.what();
        return false;
    }
}

}  // namespace TanveliskV4
