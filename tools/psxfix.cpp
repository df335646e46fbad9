// psxfix: the host half of the guest fixture tool chain.
//
//   psxfix exe IN.bin OUT.exe --load ADDR --entry ADDR [--sp ADDR] [--gp ADDR]
//       wraps a raw binary in a PS-X EXE: 2 KB header, text padded to a 2 KB multiple.
//   psxfix rom IN.bin OUT.rom
//       pads a raw binary to a 512 KB ROM image with zero bytes; refuses a larger input.
//   psxfix describe IN.rom OUT.cpp --name NAME
//       writes the BIOS descriptor list of the build (size, CRC-32, word sum, SHA-256, name)
//       for the 512 KB image IN.rom as a C++ source file.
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
                 "       psxfix describe IN.rom OUT.cpp --name NAME\n");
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (!std::strcmp(argv[1], "exe")) return make_exe(argc, argv);
    if (!std::strcmp(argv[1], "rom")) return make_rom(argc, argv);
    if (!std::strcmp(argv[1], "describe")) return make_descriptor(argc, argv);
    return usage();
}
