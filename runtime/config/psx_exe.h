// PS-X EXE files: the 2 KB header, the payload loaded into main RAM and the optional guard record.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

constexpr uint32_t kPsxExeHeaderSize = 0x800;
constexpr uint32_t kPsxExeMinFileSize = kPsxExeHeaderSize + 4;

// Header field offsets (little-endian words).
constexpr uint32_t kPsxExePc0 = 0x10;
constexpr uint32_t kPsxExeGp0 = 0x14;
constexpr uint32_t kPsxExeTAddr = 0x18;
constexpr uint32_t kPsxExeTSize = 0x1C;
constexpr uint32_t kPsxExeBAddr = 0x28;
constexpr uint32_t kPsxExeBSize = 0x2C;
constexpr uint32_t kPsxExeSAddr = 0x30;
constexpr uint32_t kPsxExeSSize = 0x34;
constexpr uint32_t kPsxExeGuardTag = 0x7E0;
constexpr uint32_t kPsxExeGuardLength = 0x7E8;

struct PsxExeImage {
    std::array<uint8_t, kPsxExeHeaderSize> header{};  // as read
    std::vector<uint8_t> payload;                     // exactly t_size bytes
    uint32_t guard_length = 0;                        // 0 when no valid guard record

    uint32_t word(uint32_t offset) const;             // header word at a field offset
    uint32_t pc0() const { return word(kPsxExePc0); }
    uint32_t t_addr() const { return word(kPsxExeTAddr); }
    uint32_t t_size() const { return word(kPsxExeTSize); }
    uint32_t b_addr() const { return word(kPsxExeBAddr); }
    uint32_t b_size() const { return word(kPsxExeBSize); }
};

using PsxExeHeader = std::array<uint8_t, kPsxExeHeaderSize>;

// Reads and validates a whole file; on failure an empty result and the message in `error`.
std::optional<PsxExeImage> psx_exe_load_file(const std::filesystem::path& path, std::string& error);
// The same for a whole file already in memory.
std::optional<PsxExeImage> psx_exe_parse(const std::vector<uint8_t>& bytes, std::string& error);
// Magic, load region and entry point against the main-RAM map. On success `error` may hold the
// entry-point warning.
bool psx_exe_validate_header(const PsxExeHeader& header, std::string& error);
// Header, payload size and BSS placement.
bool psx_exe_check_sections(const PsxExeImage& image, std::string& error);
// The guard length of the "TVLKGRD1" record, or 0.
uint32_t exe_guard_record_read(const PsxExeHeader& header, uint32_t payload_size);
// Checks game.text_size against the image; a page-aligned shorter size truncates the image.
bool game_text_size_check(PsxExeImage& image, uint32_t text_size, std::string& error);
