// psxfix: the host half of the guest fixture tool chain.
//
//   psxfix exe IN.bin OUT.exe --load ADDR --entry ADDR [--sp ADDR] [--gp ADDR]
//       wraps a raw binary in a PS-X EXE: 2 KB header, text padded to a 2 KB multiple.
//   psxfix rom IN.bin OUT.rom
//       pads a raw binary to a 512 KB ROM image with zero bytes; refuses a larger input.
//   psxfix describe IN.rom OUT.cpp --name NAME
//       writes the BIOS descriptor list of the build (size, CRC-32, word sum, SHA-256, name)
//       for the 512 KB image IN.rom as a C++ source file.
//   psxfix elfexe IN.elf OUT.exe [--sp ADDR]
//       writes a PS-X EXE from a linked little-endian MIPS ELF: the loadable segments' bytes from
//       the lowest address, the entry point, gp from the symbol _gp when present, and the
//       .bss range from the symbols __bss_start and _end.
//   psxfix fill IN.elf TEMPLATE OUT
//       copies TEMPLATE to OUT with every @sym:NAME@ replaced by the ELF symbol's address as
//       0xXXXXXXXX (@sym:NAME+OFF@ adds a decimal or 0x offset; @sym:pages:START:END@ is the
//       distance from START to END rounded up to 4 KB); an unknown symbol is an error.
//   psxfix cdimage --iso IN.iso --out OUT.bin --cue OUT.cue [--cdda IN.raw]
//       writes a two-track disc: track 1 the ISO9660 image as raw Mode 2 Form 1 sectors (sync,
//       BCD address, subheader, 2048 data bytes, EDC and both ECC parity blocks), track 2 (with
//       --cdda) raw 16-bit stereo PCM padded to whole sectors, after a 2-second pregap that the
//       cue sheet declares (PREGAP) and the file does not hold.
//   psxfix discfile --bin DISC.bin --cue DISC.cue --file NAME --with NEW --sectors OUT
//                   --template TEMPLATE --out MANIFEST
//       for a package that replaces one file of a disc cdimage wrote: OUT gets NEW as stored
//       Mode 2 Form 1 sectors (2,336 bytes each: subheader pair, user data, EDC, ECC) to append
//       after the disc's lead-out, and MANIFEST is TEMPLATE with @disc:lba@ (the lead-out LBA),
//       @disc:record@ (user-data byte offset of the file's directory record extent field, hex),
//       @disc:expected@ and @disc:replace@ (that field's 16 bytes now and pointing at the
//       appended sectors, hex), @disc:size@ and @disc:sha256@ (of OUT) filled in.
#include <algorithm>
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
                 "       psxfix elfexe IN.elf OUT.exe [--sp ADDR]\n"
                 "       psxfix fill IN.elf TEMPLATE OUT\n"
                 "       psxfix cdimage --iso IN.iso --out OUT.bin --cue OUT.cue [--cdda IN.raw]\n"
                 "       psxfix discfile --bin DISC.bin --cue DISC.cue --file NAME --with NEW --sectors OUT\n"
                 "                       --template TEMPLATE --out MANIFEST\n");
    return 2;
}

uint32_t get32(const std::vector<uint8_t>& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
uint16_t get16(const std::vector<uint8_t>& b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }

// A linked ELF32 little-endian MIPS executable: its loadable segments and its symbols.
struct ElfSegment { uint32_t vaddr, offset, filesz, memsz; };
struct ElfSymbol { std::string name; uint32_t value; };
struct ElfFile {
    uint32_t entry = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSymbol> symbols;
};

bool in_file(const std::vector<uint8_t>& b, uint64_t off, uint64_t len) { return off <= b.size() && len <= b.size() - off; }

bool elf_read(const char* path, std::vector<uint8_t>& bytes, ElfFile& elf) {
    if (!read_file(path, bytes)) {
        std::fprintf(stderr, "psxfix: cannot read %s\n", path);
        return false;
    }
    if (bytes.size() < 52 || std::memcmp(bytes.data(), "\x7F" "ELF", 4) != 0 || bytes[4] != 1 || bytes[5] != 1 ||
        get16(bytes, 18) != 8) {
        std::fprintf(stderr, "psxfix: %s is not a 32-bit little-endian MIPS ELF file\n", path);
        return false;
    }
    elf.entry = get32(bytes, 24);
    const uint32_t phoff = get32(bytes, 28), shoff = get32(bytes, 32);
    const uint16_t phentsize = get16(bytes, 42), phnum = get16(bytes, 44);
    const uint16_t shentsize = get16(bytes, 46), shnum = get16(bytes, 48);
    if ((phnum && (phentsize < 32 || !in_file(bytes, phoff, uint64_t(phentsize) * phnum))) ||
        (shnum && (shentsize < 40 || !in_file(bytes, shoff, uint64_t(shentsize) * shnum)))) {
        std::fprintf(stderr, "psxfix: %s has headers outside the file\n", path);
        return false;
    }
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t p = phoff + size_t(i) * phentsize;
        if (get32(bytes, p) != 1) continue;   // PT_LOAD only
        ElfSegment s{get32(bytes, p + 8), get32(bytes, p + 4), get32(bytes, p + 16), get32(bytes, p + 20)};
        if (!in_file(bytes, s.offset, s.filesz) || s.memsz < s.filesz) {
            std::fprintf(stderr, "psxfix: %s has a segment outside the file\n", path);
            return false;
        }
        if (s.memsz) elf.segments.push_back(s);
    }
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t sh = shoff + size_t(i) * shentsize;
        if (get32(bytes, sh + 4) != 2) continue;   // SHT_SYMTAB
        const uint32_t off = get32(bytes, sh + 16), size = get32(bytes, sh + 20), link = get32(bytes, sh + 24);
        if (link >= shnum || !in_file(bytes, off, size)) continue;
        const size_t strsh = shoff + size_t(link) * shentsize;
        const uint32_t stroff = get32(bytes, strsh + 16), strsize = get32(bytes, strsh + 20);
        if (!in_file(bytes, stroff, strsize)) continue;
        for (uint32_t e = 0; e + 16 <= size; e += 16) {
            const uint32_t name = get32(bytes, off + e);
            if (name >= strsize) continue;
            const char* start = reinterpret_cast<const char*>(bytes.data() + stroff + name);
            const size_t len = strnlen(start, strsize - name);
            if (len) elf.symbols.push_back({std::string(start, len), get32(bytes, off + e + 4)});
        }
    }
    if (elf.segments.empty()) {
        std::fprintf(stderr, "psxfix: %s has no loadable segment\n", path);
        return false;
    }
    return true;
}

bool elf_symbol(const ElfFile& elf, const std::string& name, uint32_t& value) {
    for (const ElfSymbol& s : elf.symbols)
        if (s.name == name) {
            value = s.value;
            return true;
        }
    return false;
}

int make_exe_from_elf(int argc, char** argv) {
    if (argc != 4 && argc != 6) return usage();
    uint32_t sp = 0x801FFF00;
    if (argc == 6) {
        if (std::strcmp(argv[4], "--sp") != 0) return usage();
        sp = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0));
    }
    std::vector<uint8_t> bytes;
    ElfFile elf;
    if (!elf_read(argv[2], bytes, elf)) return 1;
    uint32_t lo = 0xFFFFFFFF, hi = 0;
    for (const ElfSegment& s : elf.segments) {
        if (!s.filesz) continue;
        lo = std::min(lo, s.vaddr);
        hi = std::max(hi, s.vaddr + s.filesz);
    }
    if (lo >= hi || hi - lo > 0x800000) {
        std::fprintf(stderr, "psxfix: %s: loadable bytes span 0x%08X-0x%08X, not an EXE image\n", argv[2], lo, hi);
        return 1;
    }
    const size_t padded = (size_t(hi - lo) + kExeHeader - 1) / kExeHeader * kExeHeader;
    std::vector<uint8_t> out(kExeHeader + padded, 0);
    for (const ElfSegment& s : elf.segments)
        if (s.filesz) std::memcpy(out.data() + kExeHeader + (s.vaddr - lo), bytes.data() + s.offset, s.filesz);
    uint32_t gp = 0, bss = 0, end = 0;
    elf_symbol(elf, "_gp", gp);
    if (elf_symbol(elf, "__bss_start", bss) && elf_symbol(elf, "_end", end) && end > bss) {
        put32(out, 0x28, bss);
        put32(out, 0x2C, end - bss);
    }
    std::memcpy(out.data(), "PS-X EXE", 8);
    put32(out, 0x10, elf.entry);
    put32(out, 0x14, gp);
    put32(out, 0x18, lo);
    put32(out, 0x1C, static_cast<uint32_t>(padded));
    put32(out, 0x30, sp);
    static const char kRegion[] = "Sony Computer Entertainment Inc. for North America area";
    std::memcpy(out.data() + 0x4C, kRegion, sizeof kRegion - 1);
    if (!write_file(argv[3], out)) {
        std::fprintf(stderr, "psxfix: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

int fill_template(int argc, char** argv) {
    if (argc != 5) return usage();
    std::vector<uint8_t> bytes, text;
    ElfFile elf;
    if (!elf_read(argv[2], bytes, elf)) return 1;
    if (!read_file(argv[3], text)) {
        std::fprintf(stderr, "psxfix: cannot read %s\n", argv[3]);
        return 1;
    }
    const std::string in(text.begin(), text.end());
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t at = in.find("@sym:", pos);
        if (at == std::string::npos) break;
        const size_t close = in.find('@', at + 5);
        if (close == std::string::npos) {
            std::fprintf(stderr, "psxfix: %s: unterminated @sym: at byte %zu\n", argv[3], at);
            return 1;
        }
        std::string name = in.substr(at + 5, close - at - 5);
        // @sym:pages:START:END@ is END - START rounded up to whole 4 KB pages.
        const bool pages = name.rfind("pages:", 0) == 0;
        std::string second;
        if (pages) {
            const size_t colon = name.find(':', 6);
            if (colon == std::string::npos) {
                std::fprintf(stderr, "psxfix: %s: @sym:pages: needs START:END at byte %zu\n", argv[3], at);
                return 1;
            }
            second = name.substr(colon + 1);
            name = name.substr(6, colon - 6);
        }
        uint32_t offset = 0;
        const size_t plus = name.find('+');
        if (plus != std::string::npos) {
            offset = static_cast<uint32_t>(std::strtoul(name.c_str() + plus + 1, nullptr, 0));
            name.resize(plus);
        }
        uint32_t value = 0;
        if (!elf_symbol(elf, name, value)) {
            std::fprintf(stderr, "psxfix: %s: symbol '%s' is not in %s\n", argv[3], name.c_str(), argv[2]);
            return 1;
        }
        if (pages) {
            uint32_t end = 0;
            if (!elf_symbol(elf, second, end) || end < value) {
                std::fprintf(stderr, "psxfix: %s: symbol '%s' is not in %s or lies before '%s'\n", argv[3],
                             second.c_str(), argv[2], name.c_str());
                return 1;
            }
            value = (end - value + 4095) & ~4095u;
        }
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", value + offset);
        out.append(in, pos, at - pos);
        out += hex;
        pos = close + 1;
    }
    out.append(in, pos, std::string::npos);
    if (!write_file(argv[4], std::vector<uint8_t>(out.begin(), out.end()))) {
        std::fprintf(stderr, "psxfix: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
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
constexpr size_t kStored = 2336;        // a Mode 2 sector without its sync and header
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

// The user data of the data track's sector lba, or null past the track.
const uint8_t* user_sector(const std::vector<uint8_t>& bin, uint32_t lba) {
    const uint64_t at = uint64_t(lba) * kRaw;
    return in_file(bin, at, kRaw) ? bin.data() + at + 24 : nullptr;
}

// The root directory record of NAME (";1" version): its byte offset in user-data space.
bool find_root_record(const std::vector<uint8_t>& bin, const std::string& name, uint64_t& record) {
    const uint8_t* pvd = user_sector(bin, 16);
    if (!pvd || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    const uint8_t* root = pvd + 156;
    const uint32_t dir_lba = uint32_t(root[2] | root[3] << 8 | root[4] << 16 | uint32_t(root[5]) << 24);
    const uint32_t dir_size = uint32_t(root[10] | root[11] << 8 | root[12] << 16 | uint32_t(root[13]) << 24);
    const std::string wanted = name + ";1";
    for (uint32_t s = 0; s < (dir_size + kUser - 1) / kUser; ++s) {
        const uint8_t* d = user_sector(bin, dir_lba + s);
        if (!d) return false;
        for (uint32_t off = 0; off + 33 <= kUser && d[off] != 0;) {
            const uint32_t len = d[off], name_len = d[off + 32];
            if (len < 33 || off + len > kUser || 33 + name_len > len) return false;
            if (std::string(reinterpret_cast<const char*>(d + off + 33), name_len) == wanted) {
                record = uint64_t(dir_lba + s) * kUser + off;
                return true;
            }
            off += len;
        }
    }
    return false;
}

// The sectors the cue sheet's PREGAP lines add beyond the file.
uint32_t cue_pregap_sectors(const std::string& cue) {
    uint32_t total = 0;
    for (size_t at = cue.find("PREGAP "); at != std::string::npos; at = cue.find("PREGAP ", at + 7)) {
        unsigned m = 0, sec = 0, f = 0;
        if (std::sscanf(cue.c_str() + at + 7, "%u:%u:%u", &m, &sec, &f) == 3) total += (m * 60 + sec) * 75 + f;
    }
    return total;
}

// An ISO9660 both-endian 32-bit field.
void both_endian(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

std::string hex_text(const uint8_t* p, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        out += b;
    }
    return out;
}

int make_disc_file_package(int argc, char** argv) {
    const char *bin_path = nullptr, *cue_path = nullptr, *name = nullptr, *with = nullptr, *sectors_path = nullptr,
               *template_path = nullptr, *out_path = nullptr;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        const char* v = argv[i + 1];
        if (!std::strcmp(argv[i], "--bin")) bin_path = v;
        else if (!std::strcmp(argv[i], "--cue")) cue_path = v;
        else if (!std::strcmp(argv[i], "--file")) name = v;
        else if (!std::strcmp(argv[i], "--with")) with = v;
        else if (!std::strcmp(argv[i], "--sectors")) sectors_path = v;
        else if (!std::strcmp(argv[i], "--template")) template_path = v;
        else if (!std::strcmp(argv[i], "--out")) out_path = v;
        else return usage();
    }
    if (!bin_path || !cue_path || !name || !with || !sectors_path || !template_path || !out_path) return usage();
    std::vector<uint8_t> bin, cue, replacement, text;
    for (auto [path, buf] : {std::pair{bin_path, &bin}, {cue_path, &cue}, {with, &replacement}, {template_path, &text}})
        if (!read_file(path, *buf)) {
            std::fprintf(stderr, "psxfix: cannot read %s\n", path);
            return 1;
        }
    if (bin.empty() || bin.size() % kRaw != 0 || replacement.empty()) {
        std::fprintf(stderr, "psxfix: %s is not a raw disc image, or %s is empty\n", bin_path, with);
        return 1;
    }
    uint64_t record = 0;
    if (!find_root_record(bin, name, record)) {
        std::fprintf(stderr, "psxfix: %s is not in the root directory of %s\n", name, bin_path);
        return 1;
    }
    const uint32_t lead_out = uint32_t(bin.size() / kRaw) + cue_pregap_sectors(std::string(cue.begin(), cue.end()));
    const uint8_t* field = user_sector(bin, uint32_t(record / kUser)) + record % kUser + 2;
    uint8_t now[16], then[16];
    std::memcpy(now, field, 16);
    both_endian(then, lead_out);
    both_endian(then + 8, uint32_t(replacement.size()));

    const uint32_t count = uint32_t((replacement.size() + kUser - 1) / kUser);
    std::vector<uint8_t> sectors(size_t(count) * kStored), user(kUser), raw(kRaw);
    for (uint32_t i = 0; i < count; ++i) {
        std::fill(user.begin(), user.end(), 0);
        const size_t from = size_t(i) * kUser;
        std::memcpy(user.data(), replacement.data() + from, std::min<size_t>(kUser, replacement.size() - from));
        cd_mode2_form1(lead_out + i, user.data(), raw.data());
        std::memcpy(sectors.data() + size_t(i) * kStored, raw.data() + 16, kStored);
    }
    std::string digest;
    if (!sha256_hex(sectors, digest) || !write_file(sectors_path, sectors)) {
        std::fprintf(stderr, "psxfix: cannot write %s\n", sectors_path);
        return 1;
    }
    char record_hex[24];
    std::snprintf(record_hex, sizeof record_hex, "0x%llX", static_cast<unsigned long long>(record + 2));
    const std::pair<std::string, std::string> fills[] = {
        {"@disc:lba@", std::to_string(lead_out)},   {"@disc:record@", record_hex},
        {"@disc:expected@", hex_text(now, 16)},     {"@disc:replace@", hex_text(then, 16)},
        {"@disc:size@", std::to_string(sectors.size())}, {"@disc:sha256@", digest},
    };
    std::string out(text.begin(), text.end());
    for (const auto& [key, value] : fills)
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    if (!write_file(out_path, std::vector<uint8_t>(out.begin(), out.end()))) {
        std::fprintf(stderr, "psxfix: cannot write %s\n", out_path);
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
    if (!std::strcmp(argv[1], "elfexe")) return make_exe_from_elf(argc, argv);
    if (!std::strcmp(argv[1], "fill")) return fill_template(argc, argv);
    if (!std::strcmp(argv[1], "cdimage")) return make_cdimage(argc, argv);
    if (!std::strcmp(argv[1], "discfile")) return make_disc_file_package(argc, argv);
    return usage();
}
