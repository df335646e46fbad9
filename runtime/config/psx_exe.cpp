// PS-X EXE reader and validator. Every header field is checked against the console's main-RAM
// map and against the bytes actually present before anything is copied.
#include "runtime/config/psx_exe.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <fmt/format.h>

namespace {

// Turns the bytes of a PS-X EXE into a PsxExeImage, or refuses them with a message. A file goes
// through a size check into memory and on to psx_exe_parse, which validates the header, splits off
// the payload, reads the guard length and finally checks the BSS placement. The header comes first
// because the later steps rely on its size and addresses being in bounds. game_text_size_check
// works on an image that is already parsed and may shorten it in place. Nothing is shared between
// calls; results travel in the image, the return value and the error text.
constexpr uint32_t kRamWindow = 0x800000;       // 8 MiB of main RAM per segment
// Drops the three segment bits so that addresses from different segments can be compared:
// 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
constexpr uint32_t kGuardMaxLength = 4096;
constexpr char kMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr char kGuardTag[8] = {'T', 'V', 'L', 'K', 'G', 'R', 'D', '1'};

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// KUSEG, KSEG0 or KSEG1 by the top three bits; nullptr for any other segment.
const char* segment_name(uint32_t addr) {
    // 0x80010000 >> 29 is 4 and 0xA0010000 >> 29 is 5. Case 0 covers only addresses below
    // 0x20000000.
    switch (addr >> 29) {
    case 0: return "KUSEG";
    case 4: return "KSEG0";
    case 5: return "KSEG1";
    default: return nullptr;
    }
}

// In one of the three RAM segments with an offset below 8 MiB (bits 23..28 clear).
bool in_main_ram(uint32_t addr) {
    // The scratchpad at 0x1F800000 belongs to segment 0 but has these bits set, so it does not
    // count as main RAM.
    return segment_name(addr) != nullptr && (addr & 0x1F800000u) == 0;
}

}  // namespace

// The offset must be at most 0x7FC, so that all four bytes lie inside the header.
uint32_t PsxExeImage::word(uint32_t offset) const { return read_le32(header.data() + offset); }

bool psx_exe_validate_header(const PsxExeHeader& header, std::string& error) {
    const uint8_t* h = header.data();
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0) {
        // The magic is shown as C text: at most eight bytes, ending at the first NUL.
        const char* text = reinterpret_cast<const char*>(h);
        std::string_view shown(text, strnlen(text, 8));
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'", shown);
        return false;
    }
    const uint32_t pc0 = read_le32(h + kPsxExePc0);
    const uint32_t t_addr = read_le32(h + kPsxExeTAddr);
    const uint32_t t_size = read_le32(h + kPsxExeTSize);
    if (!in_main_ram(t_addr)) {
        error = fmt::format(
            "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
            t_addr);
        return false;
    }
    if (t_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (t_size > kRamWindow) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", t_size);
        return false;
    }
    // Cannot wrap: the highest address accepted above is 0xA07FFFFF and the size is at most
    // 0x800000.
    const uint32_t t_end = t_addr + t_size;
    // Ending exactly at the top of the window is allowed: offset 0x10000 with size 0x7F0000 gives
    // 0x800000 and passes, one byte more fails.
    if (uint64_t(t_addr & (kRamWindow - 1)) + t_size > kRamWindow) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", t_addr,
                            t_end, (t_addr & 0xE0000000u) + kRamWindow);
        return false;
    }
    if (!in_main_ram(pc0)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", pc0);
        return false;
    }
    // The range test below compares unmasked addresses, which only means something within one
    // segment.
    if ((pc0 >> 29) != (t_addr >> 29)) {
        error = fmt::format(
            "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
            "an image has one link segment",
            pc0, segment_name(pc0), t_addr, segment_name(t_addr));
        return false;
    }
    // An entry point outside the payload is no failure: the function still returns true, with a
    // warning in error. Callers must therefore go by the return value and not by whether error is
    // empty.
    if (pc0 >= t_addr && pc0 < t_end) return true;
    error = fmt::format(
        "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
        "This may indicate overlay-based loading.",
        pc0, t_addr, t_end);
    return true;
}

bool psx_exe_check_sections(const PsxExeImage& image, std::string& error) {
    // Repeated here even though psx_exe_parse has already done it, because an image can also reach
    // this function from elsewhere, and the sums below need a bounded load region.
    if (!psx_exe_validate_header(image.header, error)) return false;
    const uint32_t t_addr = image.t_addr(), t_size = image.t_size();
    if (image.payload.size() != t_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", t_size,
                            image.payload.size());
        return false;
    }
    const uint32_t b_addr = image.b_addr(), b_size = image.b_size();
    // Without a size the BSS address is meaningless and is not looked at.
    if (b_size == 0) return true;
    const uint32_t bss_start = b_addr & kPhysMask;
    const uint32_t code_start = t_addr & kPhysMask;
    const uint32_t code_end = code_start + t_size;  // below 0x800000 after header validation
    // BSS that starts at or behind the end of the payload cannot touch it.
    if (bss_start >= code_end) return true;
    if (bss_start >= code_start) {
        // BSS laid over the payload is only harmless where the payload is already zero.
        const auto first = image.payload.begin() + (bss_start - code_start);
        // The zero test runs to the end of the payload whatever b_size is. With code at
        // 0x80010000, t_size 0x2000 and BSS at 0x80011800, the last 0x800 payload bytes must all
        // be zero.
        if (std::all_of(first, image.payload.end(), [](uint8_t b) { return b == 0; })) return true;
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                            b_addr, b_addr + b_size, t_addr, t_addr + t_size);
        return false;
    }
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", b_addr,
                        b_addr + b_size, t_addr, t_addr + t_size);
    return false;
}

// A record that fails any test counts as absent and yields 0; it does not make the image invalid.
uint32_t exe_guard_record_read(const PsxExeHeader& header, uint32_t payload_size) {
    if (std::memcmp(header.data() + kPsxExeGuardTag, kGuardTag, sizeof kGuardTag) != 0) return 0;
    const uint32_t len = read_le32(header.data() + kPsxExeGuardLength);
    if (len == 0 || len > kGuardMaxLength || (len & 3) != 0) return 0;
    // The payload must hold four bytes more than the guarded length, so a length of 4096 needs at
    // least 4100 bytes.
    if (uint64_t(len) + 4 > payload_size) return 0;
    return len;
}

std::optional<PsxExeImage> psx_exe_parse(const std::vector<uint8_t>& bytes, std::string& error) {
    // Also guarantees that the header copy below stays inside the buffer.
    if (bytes.size() < kPsxExeMinFileSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum {} bytes)", bytes.size(), kPsxExeMinFileSize);
        return std::nullopt;
    }
    PsxExeImage image;
    std::memcpy(image.header.data(), bytes.data(), kPsxExeHeaderSize);
    if (!psx_exe_validate_header(image.header, error)) return std::nullopt;
    const uint32_t t_size = image.t_size();
    // The match must be exact, so trailing bytes are refused like missing ones: a t_size of 0x800
    // requires a file of 4096 bytes.
    if (bytes.size() != uint64_t(t_size) + kPsxExeHeaderSize) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                            uint64_t(t_size) + kPsxExeHeaderSize, t_size, bytes.size());
        return std::nullopt;
    }
    image.payload.assign(bytes.begin() + kPsxExeHeaderSize, bytes.end());
    image.guard_length = exe_guard_record_read(image.header, t_size);
    if (!psx_exe_check_sections(image, error)) return std::nullopt;
    return image;
}

std::optional<PsxExeImage> psx_exe_load_file(const std::filesystem::path& path, std::string& error) {
    // Only a regular file is opened: a directory would "open" and then read as garbage sizes,
    // and opening a FIFO would block the start.
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false where the other one
    // would throw.
    const bool regular = std::filesystem::is_regular_file(path, ec);
    std::ifstream f;
    // Opening at the end lets tellg below return the file size.
    if (regular) f.open(path, std::ios::binary | std::ios::ate);
    if (!regular || !f) {
        const std::u8string utf8 = path.u8string();
        error = fmt::format("Failed to open file: {}", std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
        return std::nullopt;
    }
    const std::streamoff end = f.tellg();
    // tellg returns -1 on failure, which must be caught before the cast turns it into a huge
    // unsigned size.
    if (end < 0) {
        error = "Failed to read file";
        return std::nullopt;
    }
    const uint64_t size = static_cast<uint64_t>(end);
    if (size < kPsxExeMinFileSize) {
        error = fmt::format("File too small: {} bytes (minimum {} bytes)", size, kPsxExeMinFileSize);
        return std::nullopt;
    }
    // The stream still stands at the end of the file; both reads below need it at the start.
    f.seekg(0);
    // No valid image is larger than the header plus the 8 MiB RAM window. A larger file is judged
    // from its header alone, with the same messages the whole-file check would give, so that a
    // huge file is never pulled into memory.
    if (size > uint64_t(kPsxExeHeaderSize) + kRamWindow) {
        PsxExeHeader header{};
        if (!f.read(reinterpret_cast<char*>(header.data()), kPsxExeHeaderSize)) {
            error = "Failed to read file";
            return std::nullopt;
        }
        if (!psx_exe_validate_header(header, error)) return std::nullopt;
        const uint32_t t_size = read_le32(header.data() + kPsxExeTSize);
        // No comparison is needed: validation limits t_size to 8 MiB and this file is larger than
        // the header plus 8 MiB, so the sizes must differ.
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                            uint64_t(t_size) + kPsxExeHeaderSize, t_size, size);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    if (!f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return psx_exe_parse(bytes, error);
}

// A size equal to t_size, or t_size rounded up to the next 4 KiB page, is accepted and leaves the
// image as it is. A shorter page-aligned size cuts the image, and anything else is refused. The
// image is modified only after the last test has passed.
bool game_text_size_check(PsxExeImage& image, uint32_t text_size, std::string& error) {
    const uint32_t t_addr = image.t_addr(), t_size = image.t_size(), pc0 = image.pc0();
    // Widened to 64 bits so that the sums below cannot wrap.
    const uint64_t T = text_size;
    if (T == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if ((T & 3) != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", T);
        return false;
    }
    if ((t_addr & kPhysMask) + T > kRamWindow) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", T);
        return false;
    }
    // The entry point must lie in the part that is both loaded and kept, so an image that header
    // validation let through with only a warning is refused here.
    if (pc0 < t_addr || pc0 >= uint64_t(t_addr) + std::min<uint64_t>(T, t_size)) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", T, pc0);
        return false;
    }
    if (T > t_size) {
        // A t_size of 0x12345 plus 0xFFF is 0x13344, which masks to 0x13000; only that value is
        // accepted above t_size.
        const uint64_t page_rounded = (uint64_t(t_size) + 0xFFF) & ~uint64_t(0xFFF);
        if (T == page_rounded) return true;
        error = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
            T, t_size);
        return false;
    }
    if (T == t_size) return true;
    if ((T & 0xFFF) != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", T);
        return false;
    }
    if (image.payload.size() != t_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                            image.payload.size(), t_size);
        return false;
    }
    // Header and payload shrink together, because psx_exe_check_sections requires the payload to
    // be exactly t_size bytes.
    write_le32(image.header.data() + kPsxExeTSize, text_size);
    image.payload.resize(text_size);
    // The guard length was checked against the full payload, so it is dropped and not carried over
    // to the shorter one.
    image.guard_length = 0;
    return true;
}
