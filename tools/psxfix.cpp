// psxfix: the host half of the guest fixture tool chain.
//
//   psxfix exe IN.bin OUT.exe --load ADDR --entry ADDR [--sp ADDR] [--gp ADDR]
//       wraps a raw binary in a PS-X EXE: 2 KB header, text padded to a 2 KB multiple.
//   psxfix rom IN.bin OUT.rom
//       pads a raw binary to a 512 KB ROM image with zero bytes; refuses a larger input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
                 "       psxfix rom IN OUT\n");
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (!std::strcmp(argv[1], "exe")) return make_exe(argc, argv);
    if (!std::strcmp(argv[1], "rom")) return make_rom(argc, argv);
    return usage();
}
