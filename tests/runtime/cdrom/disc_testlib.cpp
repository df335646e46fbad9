/*
 * Builds disc data for the tests, in memory and on disk. An ISO comes from the external
 * genisoimage tool, and raw_from_iso wraps its sectors one by one through raw_sector, which adds
 * sync, header and EDC. Tagged sectors work as a pair with tagged_origin: one stamps file and
 * sector into each frame, the other reads the stamp back through the disc reader. Pattern and
 * audio bytes depend only on their arguments, so repeated runs see the same data.
 */
#include "runtime/cdrom/disc_testlib.h"

#include "platform/spawn.h"

#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // A failed open is caught here too, because writing to an unopened stream sets its fail state.
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, not an error.
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Bytes make_iso(const std::vector<std::pair<std::string, Bytes>>& files, const std::string& volume_id) {
    TempDir tmp;
    fs::create_directory(tmp / "root");
    for (const auto& [name, data] : files) {
        fs::path p = fs::path(tmp / "root") / name;
        // Creates the folder part of names such as DATA/MOVIE.STR before the file is written.
        fs::create_directories(p.parent_path());
        write_file(p.string(), data);
    }
    SpawnResult r = platform_spawn({"genisoimage", "-quiet", "-V", volume_id, "-o", tmp / "out.iso", tmp / "root"});
    if (r.status != 0) return {};
    return read_file(tmp / "out.iso");
}

Bytes make_boot_iso() {
    std::string cnf = "BOOT = cdrom:\\SLUS_000.04;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    // 6,244 bytes, deliberately not a multiple of 2,048, so the file ends inside its fourth
    // sector.
    Bytes exe = pattern_bytes(2048 * 3 + 100, 7);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    return make_iso({{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())},
                     {"SLUS_000.04", exe},
                     {"DATA/MOVIE.STR", pattern_bytes(5000, 9)}},
                    "TESTDISC");
}

uint32_t cd_edc(const uint8_t* data, size_t len) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t x = i;
        for (int j = 0; j < 8; j++) x = (x & 1) ? (x >> 1) ^ 0xD8018001u : x >> 1;
        table[i] = x;
    }
    uint32_t x = 0;
    for (size_t i = 0; i < len; i++) x = (x >> 8) ^ table[(x ^ data[i]) & 0xFF];
    return x;
}

// Holds for 0 to 99: 74 becomes 0x74.
static uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

Bytes raw_sector(uint32_t lba, const uint8_t* user, int mode) {
    Bytes s(2352, 0);
    static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(s.data(), sync, 12);
    // Header times count from 150 frames before LBA 0: LBA 16 becomes 166, or 00:02:16.
    uint32_t a = lba + 150;
    s[12] = bcd(a / 4500);
    s[13] = bcd((a / 75) % 60);
    s[14] = bcd(a % 75);
    s[15] = uint8_t(mode);
    auto put_le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) s[at + i] = uint8_t(v >> (8 * i));
    };
    if (mode == 1) {
        std::memcpy(s.data() + 16, user, 2048);
        // In mode 1 the EDC covers everything before it, sync and header included, so it must be
        // computed after those are filled in. The bytes behind it stay zero.
        put_le32(2064, cd_edc(s.data(), 2064));
    } else {
        const uint8_t sub[4] = {0, 0, 0x08, 0};  // data sector, Form 1
        std::memcpy(s.data() + 16, sub, 4);
        // The subheader is stored twice in a row.
        std::memcpy(s.data() + 20, sub, 4);
        std::memcpy(s.data() + 24, user, 2048);
        // In mode 2 the EDC leaves out sync and header. It covers 2,056 bytes from offset 16: two
        // 4-byte subheaders and the user data.
        put_le32(2072, cd_edc(s.data() + 16, 2056));
    }
    return s;
}

Bytes raw_from_iso(const Bytes& iso, int mode, uint32_t first_lba) {
    Bytes out;
    // A trailing part shorter than 2,048 bytes is dropped.
    size_t n = iso.size() / 2048;
    out.reserve(n * 2352);
    for (size_t i = 0; i < n; i++) {
        Bytes s = raw_sector(first_lba + uint32_t(i), iso.data() + i * 2048, mode);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

Bytes audio_sectors(uint32_t count, uint8_t seed) {
    Bytes out(size_t(count) * 2352);
    // The count runs on across sectors: 2,352 mod 256 is 48, so the second sector starts at seed +
    // 48.
    for (size_t i = 0; i < out.size(); i++) out[i] = uint8_t(seed + i);
    return out;
}

Bytes pattern_bytes(size_t n, uint32_t seed) {
    Bytes out(n);
    // The added 1 keeps seed 0 from giving a zero state, which the shifts and XORs below could
    // never leave.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x);
    }
    return out;
}

Bytes tagged_sectors(uint8_t file_id, uint32_t count) {
    Bytes out(size_t(count) * 2352, 0xAA);
    for (uint32_t s = 0; s < count; s++) {
        uint8_t* p = out.data() + size_t(s) * 2352;
        p[0] = 'T';
        p[1] = file_id;
        p[2] = uint8_t(s);
        p[3] = uint8_t(s >> 8);
    }
    return out;
}

int tagged_origin(DiscImage& img, uint32_t lba) {
    uint8_t f[2352];
    if (!disc_image_read_2352(&img, lba, f)) return -2;
    // A leading zero counts as silence only if the whole frame is zero.
    if (f[0] == 0) {
        for (uint8_t b : f)
            if (b) return -3;
        return -1;
    }
    if (f[0] != 'T') return -3;
    // File 1, sector 300 has index bytes 0x2C and 0x01 and gives 65536 + 300 = 65836.
    return f[1] * 65536 + (f[2] | f[3] << 8);
}

