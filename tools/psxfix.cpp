// psxfix: the host half of the guest fixture tool chain.
//
//   psxfix exe IN.bin OUT.exe --load ADDR --entry ADDR [--sp ADDR] [--gp ADDR]
//       wraps a raw binary in a PS-X EXE: 2 KB header, text padded to a 2 KB multiple.
//   psxfix rom IN.bin OUT.rom
//       pads a raw binary to a 512 KB ROM image with zero bytes; refuses a larger input.
//   psxfix describe IN.rom OUT.cpp --name NAME
//       writes the BIOS descriptor list of the build (size, CRC-32, word sum, SHA-256, name)
//       for the 512 KB image IN.rom as a C++ source file.
//   psxfix cdimage --iso IN.iso --out OUT.bin --cue OUT.cue [--cdda IN.raw]
//       writes a two-track disc: track 1 the ISO9660 image as raw Mode 2 Form 1 sectors (sync,
//       BCD address, subheader, 2048 data bytes, EDC and both ECC parity blocks), track 2 (with
//       --cdda) raw 16-bit stereo PCM padded to whole sectors, after a 2-second pregap that the
//       cue sheet declares (PREGAP) and the file does not hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <zlib.h>

#include "runtime/cdrom/chd/cd_ecc.h"

namespace {

constexpr size_t kRomSize = 512 * 1024;
constexpr size_t kExeHeader = 0x800;

bool read_file(const char* path, std::vector<uint8_t>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const char* path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

int usage() {
    std::fprintf(stderr,
                 "usage: psxfix exe IN OUT --load ADDR --entry ADDR [--sp ADDR] [--gp ADDR]\n"
                 "       psxfix rom IN OUT\n"
                 "       psxfix describe IN.rom OUT.cpp --name NAME\n"
                 "       psxfix cdimage --iso IN.iso --out OUT.bin --cue OUT.cue [--cdda IN.raw]\n");
    return 2;
}

int make_exe(int argc, char** argv) {
    if (argc < 4) return usage();
    uint32_t load = 0x80010000, entry = 0, sp = 0x801FFF00, gp = 0;
    bool have_entry = false;
    for (int i = 4; i + 1 < argc; i += 2) {
        uint32_t v = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        if (!std::strcmp(argv[i], "--load")) load = v;
        else if (!std::strcmp(argv[i], "--entry")) { entry = v; have_entry = true; }
        else if (!std::strcmp(argv[i], "--sp")) sp = v;
        else if (!std::strcmp(argv[i], "--gp")) gp = v;
        else return usage();
    }
    if (!have_entry) entry = load;
    std::vector<uint8_t> text;
    if (!read_file(argv[2], text)) {
        std::fprintf(stderr, "psxfix: cannot read %s\n", argv[2]);
        return 1;
    }
    size_t padded = (text.size() + kExeHeader - 1) / kExeHeader * kExeHeader;
    if (padded == 0) padded = kExeHeader;
    std::vector<uint8_t> out(kExeHeader + padded, 0);
    std::memcpy(out.data(), "PS-X EXE", 8);
    put32(out, 0x10, entry);
    put32(out, 0x14, gp);
    put32(out, 0x18, load);
    put32(out, 0x1C, static_cast<uint32_t>(padded));
    put32(out, 0x30, sp);
    put32(out, 0x34, 0);
    static const char kRegion[] = "Sony Computer Entertainment Inc. for North America area";
    std::memcpy(out.data() + 0x4C, kRegion, sizeof kRegion - 1);
    std::memcpy(out.data() + kExeHeader, text.data(), text.size());
    if (!write_file(argv[3], out)) {
        std::fprintf(stderr, "psxfix: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

int make_rom(int argc, char** argv) {
    if (argc != 4) return usage();
    std::vector<uint8_t> data;
    if (!read_file(argv[2], data)) {
        std::fprintf(stderr, "psxfix: cannot read %s\n", argv[2]);
        return 1;
    }
    if (data.size() > kRomSize) {
        std::fprintf(stderr, "psxfix: %s is %zu bytes, larger than a 512 KB ROM\n", argv[2], data.size());
        return 1;
    }
    data.resize(kRomSize, 0);
    if (!write_file(argv[3], data)) {
        std::fprintf(stderr, "psxfix: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

bool sha256_hex(const std::vector<uint8_t>& data, std::string& hex) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32) return false;
    static const char kHex[] = "0123456789abcdef";
    hex.clear();
    for (unsigned int i = 0; i < len; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return true;
}

// The name becomes a C string literal: keep it to a plain printable set.
bool name_ok(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ' '))
            return false;
    return true;
}

int make_descriptor(int argc, char** argv) {
    if (argc != 6 || std::strcmp(argv[4], "--name") != 0) return usage();
    std::string name = argv[5];
    if (!name_ok(name)) {
        std::fprintf(stderr, "psxfix: image name '%s' must be 1-64 letters, digits, '-', '_' or spaces\n", argv[5]);
        return 1;
    }
    std::vector<uint8_t> rom;
    if (!read_file(argv[2], rom)) {
        std::fprintf(stderr, "psxfix: cannot read %s\n", argv[2]);
        return 1;
    }
    if (rom.size() != kRomSize) {
        std::fprintf(stderr, "psxfix: %s is %zu bytes, not a 512 KB ROM image\n", argv[2], rom.size());
        return 1;
    }
    uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), rom.data(), static_cast<uInt>(rom.size())));
    uint32_t wordsum = 0;
    for (size_t i = 0; i < rom.size(); i += 4)
        wordsum += uint32_t(rom[i]) | uint32_t(rom[i + 1]) << 8 | uint32_t(rom[i + 2]) << 16 | uint32_t(rom[i + 3]) << 24;
    std::string sha;
    if (!sha256_hex(rom, sha)) {
        std::fprintf(stderr, "psxfix: SHA-256 failed\n");
        return 1;
    }
    char text[2048];
    int n = std::snprintf(text, sizeof text,
        "// Generated by psxfix describe at build time from the build's own ROM image. Do not edit.\n"
        "#include \"generated/bios_descriptors.h\"\n"
        "\n"
        "const BiosBackendDescriptor generated_bios_descriptors[] = {\n"
        "    // kbless window (none), shell entry and DeliverEvent return unknown, then the image.\n"
        "    {0, 0, 0, 0, 0, 0x%08Xu, 0x%08Xu, 0x%08Xu,\n"
        "     \"%s\",\n"
        "     \"%s\", 1},\n"
        "};\n"
        "const uint32_t generated_bios_descriptor_count =\n"
        "    sizeof generated_bios_descriptors / sizeof generated_bios_descriptors[0];\n",
        static_cast<unsigned>(rom.size()), crc, wordsum, sha.c_str(), name.c_str());
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return 1;
    if (!write_file(argv[3], std::vector<uint8_t>(text, text + n))) {
        std::fprintf(stderr, "psxfix: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

// ---- CD images -------------------------------------------------------------------------------

constexpr size_t kUser = 2048;
constexpr size_t kRaw = 2352;
constexpr uint32_t kLeadIn = 150;        // LBA 0 is MSF 00:02:00
constexpr uint32_t kMinAudio = 4 * 75;   // a track lasts at least four seconds

uint8_t to_bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// A raw Mode 2 Form 1 sector at an LBA from 2048 user bytes.
void cd_mode2_form1(uint32_t lba, const uint8_t* user, uint8_t* s) {
    std::memset(s, 0, kRaw);
    std::memcpy(s, cd_sync_pattern, 12);
    const uint32_t a = lba + kLeadIn;
    s[12] = to_bcd(a / 4500);
    s[13] = to_bcd((a / 75) % 60);
    s[14] = to_bcd(a % 75);
    s[15] = 2;
    // Subheader twice: file 0, channel 0, submode data, coding 0.
    static const uint8_t sub[4] = {0x00, 0x00, 0x08, 0x00};
    std::memcpy(s + 16, sub, 4);
    std::memcpy(s + 20, sub, 4);
    std::memcpy(s + 24, user, kUser);
    const uint32_t edc = cd_edc_compute(s + 16, 8 + kUser);
    for (int i = 0; i < 4; ++i) s[0x818 + i] = uint8_t(edc >> (8 * i));
    cd_ecc_generate(s);
}

std::string msf_text(uint32_t sectors) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u:%02u:%02u", sectors / 4500, (sectors / 75) % 60, sectors % 75);
    return b;
}

// The file name part of a path, for the cue's FILE line.
std::string base_name(const std::string& path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

int make_cdimage(int argc, char** argv) {
    const char *iso_path = nullptr, *out_path = nullptr, *cue_path = nullptr, *cdda_path = nullptr;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        if (!std::strcmp(argv[i], "--iso")) iso_path = argv[i + 1];
        else if (!std::strcmp(argv[i], "--out")) out_path = argv[i + 1];
        else if (!std::strcmp(argv[i], "--cue")) cue_path = argv[i + 1];
        else if (!std::strcmp(argv[i], "--cdda")) cdda_path = argv[i + 1];
        else return usage();
    }
    if (!iso_path || !out_path || !cue_path) return usage();
    std::vector<uint8_t> iso;
    if (!read_file(iso_path, iso)) {
        std::fprintf(stderr, "psxfix: cannot read %s\n", iso_path);
        return 1;
    }
    if (iso.size() % kUser != 0 || iso.size() < 17 * kUser || std::memcmp(iso.data() + 16 * kUser + 1, "CD001", 5) != 0) {
        std::fprintf(stderr, "psxfix: %s is not an ISO9660 image of 2048-byte sectors (%zu bytes)\n", iso_path,
                     iso.size());
        return 1;
    }
    std::vector<uint8_t> pcm;
    if (cdda_path) {
        if (!read_file(cdda_path, pcm)) {
            std::fprintf(stderr, "psxfix: cannot read %s\n", cdda_path);
            return 1;
        }
        if (pcm.empty()) {
            std::fprintf(stderr, "psxfix: %s is empty; an audio track needs samples\n", cdda_path);
            return 1;
        }
    }
    const std::string bin_name = base_name(out_path);
    if (bin_name.empty() || bin_name.find('"') != std::string::npos) {
        std::fprintf(stderr, "psxfix: '%s' cannot be named in a cue sheet\n", out_path);
        return 1;
    }
    const uint32_t data_sectors = uint32_t(iso.size() / kUser);
    uint32_t audio_sectors = uint32_t((pcm.size() + kRaw - 1) / kRaw);
    if (cdda_path && audio_sectors < kMinAudio) audio_sectors = kMinAudio;
    std::vector<uint8_t> bin((size_t(data_sectors) + audio_sectors) * kRaw, 0);
    for (uint32_t i = 0; i < data_sectors; ++i) cd_mode2_form1(i, iso.data() + size_t(i) * kUser, bin.data() + size_t(i) * kRaw);
    if (!pcm.empty()) std::memcpy(bin.data() + size_t(data_sectors) * kRaw, pcm.data(), pcm.size());

    std::string cue = "FILE \"" + bin_name + "\" BINARY\n"
                      "  TRACK 01 MODE2/2352\n"
                      "    INDEX 01 00:00:00\n";
    if (cdda_path)
        cue += "  TRACK 02 AUDIO\n"
               "    PREGAP 00:02:00\n"
               "    INDEX 01 " + msf_text(data_sectors) + "\n";
    if (!write_file(out_path, bin)) {
        std::fprintf(stderr, "psxfix: cannot write %s\n", out_path);
        return 1;
    }
    if (!write_file(cue_path, std::vector<uint8_t>(cue.begin(), cue.end()))) {
        std::fprintf(stderr, "psxfix: cannot write %s\n", cue_path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (!std::strcmp(argv[1], "exe")) return make_exe(argc, argv);
    if (!std::strcmp(argv[1], "rom")) return make_rom(argc, argv);
    if (!std::strcmp(argv[1], "describe")) return make_descriptor(argc, argv);
    if (!std::strcmp(argv[1], "cdimage")) return make_cdimage(argc, argv);
    return usage();
}
