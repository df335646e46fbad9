/*
 * Gives the text guard the game executable's bytes without their header, together with the load
 * address. A local file is tried first, then the disc, where the file is looked up by the local
 * name and after that by the boot name in SYSTEM.CNF. The first source that works ends the search;
 * if none does, only a warning is printed.
 */
#include "app/startup/text_image_guard.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <vector>

#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/iso9660.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/memory_map.h"

namespace {

// Both sources skip this many bytes and refuse a file that is no longer than that, so the guarded
// text is never empty.
constexpr size_t kExeHeader = 2048;
// A boot executable larger than the header plus the largest RAM cannot be a real one; its size
// comes from the disc's directory, so it is not trusted for an allocation of that size.
constexpr size_t kLargestExe = kExeHeader + GUEST_RAM_CAPACITY;

// A path ending in a separator gives an empty name, which arm_from_disc takes as no name.
std::string file_name_part(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The mask drops the top three address bits, turning a segment address into a physical one:
// 0x80010000 becomes 0x00010000. The printed ranges keep the unmasked address.
void arm(uint32_t load_address, const std::vector<uint8_t>& text) {
    text_guard_set_image(load_address & 0x1FFFFFFFu, text.data(), uint32_t(text.size()));
}

bool arm_from_local(const std::string& path, uint32_t load_address) {
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    // The stream was opened at its end, so this position is the file size; a failed tellg gives -1
    // and is refused by the next check.
    const std::streamoff length = in.tellg();
    if (length <= std::streamoff(kExeHeader)) return false;
    std::vector<uint8_t> text(size_t(length) - kExeHeader);
    in.seekg(std::streamoff(kExeHeader));
    if (!in.read(reinterpret_cast<char*>(text.data()), std::streamsize(text.size()))) return false;
    arm(load_address, text);
    std::printf("tanvelisk: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                uint32_t(load_address + text.size()));
    return true;
}

bool arm_from_disc(DiscImage* disc, const std::string& local_exe, uint32_t load_address) {
    std::string name = file_name_part(local_exe);
    IsoDirEntry entry;
    if (name.empty() || !disc_image_find_file(disc, name, &entry)) {
        // From here an empty name means that no file was found; it is set again only when the
        // lookup that fills entry succeeds.
        name.clear();
        std::string cnf(2047, '\0');
        // Cuts the buffer to the bytes really read, so a failed read of 0 bytes yields no boot
        // name.
        cnf.resize(disc_image_read_file(disc, "SYSTEM.CNF", cnf.data(), cnf.size()));
        const std::string boot = system_cnf_boot_name(cnf);
        if (!boot.empty() && disc_image_find_file(disc, boot, &entry)) name = boot;
    }
    if (name.empty() || entry.size <= kExeHeader) return false;
    if (entry.size > kLargestExe) {
        std::printf("tanvelisk: disc boot EXE %s claims %u bytes; not read\n", name.c_str(), entry.size);
        return false;
    }
    std::vector<uint8_t> file(entry.size);
    const size_t got = disc_image_read_file(disc, name, file.data(), file.size());
    if (got <= kExeHeader) return false;
    // Takes only the bytes that arrived: with an entry of 6144 bytes and 4096 read, the text is
    // 2048 bytes and the zero-filled rest stays out of the guard.
    const std::vector<uint8_t> text(file.begin() + kExeHeader, file.begin() + std::ptrdiff_t(got));
    arm(load_address, text);
    std::printf("tanvelisk: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                uint32_t(load_address + text.size()), name.c_str());
    return true;
}

}  // namespace

// Searches a lower-case copy of equal length, so positions also fit the original, whose case the
// result keeps. "BOOT = cdrom:\GAME.EXE;1" gives "GAME.EXE": the separator after the colon is
// skipped and the semicolon ends the path.
std::string system_cnf_boot_name(const std::string& text) {
    std::string lower(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) lower[i] = char(std::tolower(static_cast<unsigned char>(text[i])));
    size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return {};
    at += 6;
    while (at < text.size() && (text[at] == '\\' || text[at] == '/')) ++at;
    std::string path;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        path += c;
        // Bounds the path on malformed text: it is cut at 65 characters, not rejected.
        if (path.size() > 64) break;
    }
    return file_name_part(path);
}

void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc_path) {
    if (arm_from_local(local_exe, load_address)) return;
    if (!disc_path.empty()) {
        DiscImage disc;
        disc_image_init(&disc);
        bool armed = false;
        if (disc_image_open(&disc, disc_path)) armed = arm_from_disc(&disc, local_exe, load_address);
        // Runs whether or not the open succeeded, which is why disc is initialised before the
        // attempt.
        disc_image_close(&disc);
        if (armed) return;
    }
    std::printf("tanvelisk: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 "
                "native text dispatch will be conservative\n");
}
